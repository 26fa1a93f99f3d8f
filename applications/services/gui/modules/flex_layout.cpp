// Flex layout: a full-size flex container; a nested flex layout takes its parent's cross size.
#include "flex_layout.h"

#include "module_class.h"

#include <core/check.h>

struct FlexLayout {
    Widget base;
};

namespace {

bool is_column(const lv_obj_t* obj) {
    return lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_FLOW_COLUMN;
}

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if (!child || lv_obj_get_class(child) != &flex_layout_lvgl_class)
        return;
    if (is_column(obj))
        lv_obj_set_width(child, gui_modules::kFull);
    else
        lv_obj_set_height(child, gui_modules::kFull);
}

} // namespace

extern "C" {

const lv_obj_class_t flex_layout_lvgl_class = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    flex_layout_event,
    nullptr,
    "widget-flex-layout",
    gui_modules::kFull,
    gui_modules::kFull,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(FlexLayout)};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vela_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = gui_modules::module_create(&flex_layout_lvgl_class, parent);
    lv_obj_set_flex_flow(obj, (lv_flex_flow_t)type);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    vela_check(layout);
    lv_obj_delete(&layout->base.base);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    vela_check(layout);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    vela_check(layout);
    lv_obj_t* obj = &layout->base.base;
    if (is_column(obj))
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    else
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
}

void flex_layout_set_align(
    FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross) {
    vela_check(layout);
    vela_check(main <= FlexLayoutAlignSpaceBetween && track_cross <= FlexLayoutAlignSpaceBetween);
    vela_check(cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(
        &layout->base.base,
        (lv_flex_align_t)main,
        (lv_flex_align_t)cross,
        (lv_flex_align_t)track_cross);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    vela_check(layout);
    vela_check(child);
    if (lv_obj_get_parent(&child->base) == &layout->base.base)
        lv_obj_set_flex_grow(&child->base, grow);
}

} // extern "C"
