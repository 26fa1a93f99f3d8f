// Progress bar: a track widget with one fill object whose width is the value in percent.
#include "progress_bar.h"

#include "module_class.h"

#include <core/check.h>

namespace {

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_t* fill = lv_obj_class_create_obj(&progress_bar_fill_lvgl_class, obj);
    lv_obj_class_init_obj(fill);
    reinterpret_cast<ProgressBar*>(obj)->bar = fill;
}

} // namespace

extern "C" {

const lv_obj_class_t progress_bar_lvgl_class = {
    &widget_lvgl_class,
    progress_bar_constructor,
    nullptr,
    nullptr,
    nullptr,
    "widget-progress-bar",
    gui_modules::kFull,
    gui_modules::kFull,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(ProgressBar)};

const lv_obj_class_t progress_bar_fill_lvgl_class = {
    &lv_obj_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "widget-progress-bar-fill",
    gui_modules::kNone,
    gui_modules::kFull,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(lv_obj_t)};

ProgressBar* progress_bar_alloc(Widget* parent) {
    return reinterpret_cast<ProgressBar*>(
        gui_modules::module_create(&progress_bar_lvgl_class, parent));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    vela_check(bar);
    return &bar->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    vela_check(bar);
    lv_obj_set_size(bar->bar, lv_pct(value), gui_modules::kFull);
}

} // extern "C"
