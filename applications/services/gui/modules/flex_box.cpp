// Flex box: flow, alignment and spacing pass straight to the toolkit's flex layout.
#include "flex_box.h"

#include "module_class.h"

#include <core/check.h>

struct FlexBox {
    Widget base;
};

extern "C" {

const lv_obj_class_t flex_box_lvgl_class = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "widget-flex-box",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(FlexBox)};

FlexBox* flex_box_alloc(Widget* parent) {
    return reinterpret_cast<FlexBox*>(gui_modules::module_create(&flex_box_lvgl_class, parent));
}

void flex_box_free(FlexBox* box) {
    vela_check(box);
    lv_obj_delete(&box->base.base);
}

Widget* flex_box_get_base(FlexBox* box) {
    vela_check(box);
    return &box->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    vela_check(box);
    vela_check(flow < FlexBoxFlowMax);
    lv_obj_set_flex_flow(&box->base.base, (lv_flex_flow_t)flow);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    vela_check(box);
    vela_check(main < FlexBoxAlignMax && cross < FlexBoxAlignMax);
    lv_obj_t* obj = &box->base.base;
    vela_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
    lv_obj_set_style_flex_main_place(obj, (lv_flex_align_t)main, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, (lv_flex_align_t)cross, LV_PART_MAIN);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    vela_check(box);
    lv_obj_t* obj = &box->base.base;
    vela_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_FLOW_COLUMN)
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    else
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
}

} // extern "C"
