/* The two display themes: the base look of every toolkit object created on the front or back
 * display, by its class (screens, plain objects, widgets and their scrollbars, labels, progress
 * bars, toolkit bars). Each is built once and lives for the run. */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
