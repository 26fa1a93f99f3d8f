/* A progress bar: a track (100 % x 100 % of its parent) with a fill from the left; colours and
 * radius come from the display's theme. */
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fields belong to the module. */
typedef struct {
    Widget base;
    lv_obj_t* bar; /* the fill */
} ProgressBar;

extern const lv_obj_class_t progress_bar_lvgl_class;
/* The fill's class (not a widget). */
extern const lv_obj_class_t progress_bar_fill_lvgl_class;

ProgressBar* progress_bar_alloc(Widget* parent);
Widget* progress_bar_get_base(ProgressBar* bar);
/* The fill becomes value percent of the bar's width; not clamped here. */
void progress_bar_set_value(ProgressBar* bar, int32_t value);

#ifdef __cplusplus
}
#endif
