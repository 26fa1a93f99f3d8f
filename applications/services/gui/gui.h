/* The GUI service: the one owner of the graphics toolkit. It renders the front (72 x 16 RGB888)
 * and back (L8, the back display's size) displays from its thread "Gui", hands every finished
 * frame to the display services, and gives each display four layers (System, Top, Main, Bottom)
 * whose root objects parent the clients' widgets. Get it with vela_record_open(RECORD_GUI).
 * Every thread but the GUI thread brackets all toolkit and widget calls with gui_lock and
 * gui_unlock (one non-recursive lock: never take it twice). Input events posted to
 * input_queue reach the layers' widgets, then their callbacks, System layer first; the first
 * layer that consumes an event ends its walk. Misuse (null handles, ids out of range) crashes. */
#pragma once

#include "input.h"
#include "widget.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayIdValue;
typedef uint8_t GuiDisplayId;

typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerIdValue;
typedef uint8_t GuiLayerId;

/* Returns true when it consumed the event. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

typedef struct {
    GuiInputItem* input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
} GuiLayer;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;
} GuiDisplay;

typedef struct Power Power;

typedef struct {
    Power* power;
    VelaEventLoop* event_loop;
    VelaMessageQueue* input_queue; /* InputEvent, 16 entries; any thread may post */
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
} Gui;

/* Thread body of the service "gui": never returns in this system. */
int32_t gui_srv(void* arg);

void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);

/* Callbacks are consulted in the order added, after the layer's widgets. Removing takes out
 * the first item with that callback; one that is not there changes nothing. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

#ifdef __cplusplus
}
#endif
