// The bar widget: value within a range, the indicator drawn over the track.
#include "lv_private.h"

namespace {

// Checks the class before the cast. It drops const so that the getters and the setters can share
// it.
lv_bar_t* as_bar(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_has_class(obj, &lv_bar_class));
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Sets a range that is not empty from the start, because lv_bar_get_indicator_area divides by its
// width.
void bar_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = reinterpret_cast<lv_bar_t*>(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t* c, lv_event_t* e) {
    // The base class handles each event first, so its drawing lies beneath the indicator. Any
    // result but OK ends the handling here.
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_area_t indic;
    if (lv_event_get_code(e) != LV_EVENT_DRAW_MAIN || !lv_bar_get_indicator_area(obj, &indic))
        return;
    lv_draw_rect_dsc_t d;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect(lv_event_get_layer(e), &d, &indic);
}

void changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    bar_ctor,
    nullptr,
    bar_event,
    nullptr,
    "bar",
    200,
    10,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(lv_bar_t)};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The animation argument is ignored and the value applies at once. Values outside the range are
// clamped, and an unchanged result causes no redraw.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t) {
    lv_bar_t* bar = as_bar(obj);
    value = clamp(value, bar->min_value, bar->max_value);
    if (value == bar->cur_value)
        return;
    bar->cur_value = value;
    changed(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    // Strict, since equal bounds would make the indicator's division one by zero.
    LV_ASSERT(min < max);
    bar->min_value = min;
    bar->max_value = max;
    // Keeps the value within the new bounds: 80 becomes 50 when the range shrinks to 0..50.
    bar->cur_value = clamp(bar->cur_value, min, max);
    changed(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->cur_value;
}

int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min_value;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max_value;
}

// Returns false, with area untouched, when there is nothing to draw.
bool lv_bar_get_indicator_area(const lv_obj_t* obj, lv_area_t* area) {
    const lv_bar_t* bar = as_bar(obj);
    LV_ASSERT_NULL(area);
    lv_area_t a = obj->coords;
    a.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    a.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    a.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    a.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t w = lv_area_get_width(&a), h = lv_area_get_height(&a);
    if (w <= 0 || h <= 0)
        return false;
    // The outer size, before padding, decides the direction; a square bar is horizontal.
    bool hor = lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords);
    int64_t range = (int64_t)bar->max_value - bar->min_value;
    int64_t done = (int64_t)bar->cur_value - bar->min_value;
    // The share is rounded down, in 64 bits. With w 200 and range 0..100, value 30 gives 60
    // pixels; with range 0..1000, value 4 gives 0 and no indicator.
    int32_t len = (int32_t)(done * (hor ? w : h) / range);
    if (len <= 0)
        return false;
    // Area ends are inclusive, hence the 1: x1 = 10 and len = 60 give x2 = 69. A vertical bar
    // keeps its bottom edge and grows upwards.
    if (hor)
        a.x2 = a.x1 + len - 1;
    else
        a.y1 = a.y2 - len + 1;
    *area = a;
    return true;
}

} // extern "C"
