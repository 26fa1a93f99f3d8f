// Overlap fader: a floating black gradient beside its target. Aligned inside a layout, a one-shot
// hook on the nearest ancestor with a layout aligns it again once that layout has placed the
// target.
#include "overlap_fader.h"

#include "module_class.h"

#include <core/check.h>

namespace {

const SideConfiguration kSides[OverlapFaderSidesCount] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

OverlapFader* as_fader(lv_obj_t* obj) {
    return reinterpret_cast<OverlapFader*>(obj);
}

void on_layout_changed(lv_event_t* e);

void remove_hook(OverlapFader* fader) {
    if (!fader->layout_parent)
        return;
    lv_obj_remove_event_cb_with_user_data(fader->layout_parent, on_layout_changed, fader);
    fader->layout_parent = nullptr;
}

void align(OverlapFader* fader) {
    lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
}

void on_layout_changed(lv_event_t* e) {
    OverlapFader* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    remove_hook(fader);
    align(fader);
}

void set_gradient(OverlapFader* fader, const SideConfiguration& side) {
    lv_grad_dsc_t* g = &fader->gradient_dscriptor;
    g->stops[0] = {lv_color_black(), side.opa_start};
    g->stops[1] = {lv_color_black(), side.opa_end};
    g->dir = side.grad_dir;
    lv_obj_t* obj = &fader->base.base;
    lv_obj_set_style_bg_color(obj, g->stops[0].color, LV_PART_MAIN);
    lv_obj_set_style_bg_main_opa(obj, g->stops[0].opa, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, g->stops[1].color, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_opa(obj, g->stops[1].opa, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, g->dir, LV_PART_MAIN);
}

void fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverlapFader* fader = as_fader(obj);
    fader->target = nullptr;
    fader->layout_parent = nullptr;
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

void fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    remove_hook(as_fader(obj));
}

} // namespace

extern "C" {

const lv_obj_class_t overlap_fader_lvgl_class = {
    &widget_lvgl_class,
    fader_constructor,
    fader_destructor,
    nullptr,
    nullptr,
    "overlap-fader",
    gui_modules::kFull,
    gui_modules::kFull,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(OverlapFader)};

OverlapFader* overlap_fader_alloc(Widget* parent) {
    return as_fader(gui_modules::module_create(&overlap_fader_lvgl_class, parent));
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    vela_check(fader);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    vela_check(fader);
    vela_check(target);
    vela_check(side < OverlapFaderSidesCount);
    remove_hook(fader);
    fader->target = &target->base;
    fader->alignment = kSides[side].alignment;
    set_gradient(fader, kSides[side]);
    align(fader);
    for (lv_obj_t* p = lv_obj_get_parent(fader->target); p; p = lv_obj_get_parent(p)) {
        if (lv_obj_get_style_layout(p, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            lv_obj_add_event_cb(p, on_layout_changed, LV_EVENT_LAYOUT_CHANGED, fader);
            fader->layout_parent = p;
            break;
        }
    }
}

void overlap_fader_realign(OverlapFader* fader) {
    vela_check(fader);
    vela_check(fader->target);
    align(fader);
}

} // extern "C"
