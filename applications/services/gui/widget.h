/* The base of every GUI module: a toolkit object of class widget_lvgl_class (a Widget* is an
 * lv_obj_t*). A module's class may carry WidgetClassData in its user_data for its own input
 * handling, its styling per display and its scrollbar thumb. Input reaches a widget through
 * widget_input: a hidden widget takes none, the class's own callback goes first, then every
 * widget child (all of them, in order), then the default scrolling of a widget whose scrollbar
 * is enabled. Every call takes a non-null widget (a failed check otherwise) and is made with the
 * GUI lock held or on the GUI thread. */
#pragma once

#include "input.h"

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t base;
    bool is_scrollbar_enabled;
} Widget;

extern const lv_obj_class_t widget_lvgl_class;

typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(Widget* widget);
/* Draws the thumb inside the track; false leaves it to the default thumb. */
typedef bool (*WidgetDrawScrollbarThumbCallback)(
    lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);

typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[2]; /* indexed by GuiDisplayId */
    WidgetDrawScrollbarThumbCallback draw_scrollbar_thumb;
} WidgetClassData;

/* Numbered as the toolkit's first ten alignments. */
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} AlignValue;
typedef uint8_t Align;

Widget* widget_alloc(Widget* parent);
/* Deletes the widget with all its children. */
void widget_free(Widget* widget);
void widget_set_ignore_layout(Widget* widget, bool ignore);
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size_content(Widget* widget);
void widget_set_align(Widget* widget, Align align);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
/* True when the widget or one of its children consumed the event. */
bool widget_input(Widget* widget, const InputEvent* event);
/* The class's style callback for that display, if it has one. */
void widget_style(Widget* widget, uint8_t display);

#ifdef __cplusplus
}
#endif
