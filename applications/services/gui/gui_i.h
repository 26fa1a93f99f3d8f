// The GUI service's parts, shared by its source files only.
#pragma once

#include "gui.h"

#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"

#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
/* Columns at the right of the back display outside its Main layer. */
#define GUI_BACK_MAIN_RIGHT_MARGIN 12
#define GUI_INPUT_QUEUE_LENGTH 16
#define GUI_TIMER_TICKS 8
#define GUI_FS_CACHE_SIZE 5120

Gui* gui_alloc(void);

/* Event-loop callback of the input queue: drains it under the toolkit lock. */
void gui_input_handle(VelaEventLoopObject* object, void* context);

/* The toolkit's print callback: its line, without the newline, to the system log. */
void gui_log_print(lv_log_level_t level, const char* line);

/* Registers drive 'C' over the storage service (its record is held for the run). */
void gui_fs_register(void);
