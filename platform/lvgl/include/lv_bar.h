/* The bar widget: a track (its main part) and an indicator (LV_PART_INDICATOR) drawn inside the
 * track's padding from the start of the range. Horizontal when the bar is at least as wide as it
 * is high (the indicator grows from the left), else vertical (from the bottom). The indicator is
 * (value - min) * length / (max - min) pixels long (integer division), styled like any rectangle
 * (radius, colours, gradient over the indicator's own area, outline); a value at the minimum
 * draws none. Values are kept inside the range. Same threading rule as lvgl.h. */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
} lv_bar_t;

/* 200 x 10, range 0 ... 100, value 0. */
lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* anim is accepted for the toolkit's signature; the value is shown at once. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
/* min must be below max; the value is moved into the new range. */
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
/* The indicator's area now (after lv_obj_update_layout); false when it draws none. */
bool lv_bar_get_indicator_area(const lv_obj_t* obj, lv_area_t* area);

#ifdef __cplusplus
}
#endif
