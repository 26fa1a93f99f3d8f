// Label: an inner toolkit label showing the module's own copy of the text in place, sized to
// the widget when the widget's size is given or grown, else to its text.
#include "label.h"

#include "module_class.h"

#include <core/check.h>
#include <core/record.h>
#include <font_registry.h>

#include <stdarg.h>

namespace {

Label* as_label(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(vela_record_open(RECORD_FONT_REGISTRY));
    label->loaded_font = nullptr;
    lv_anim_init(&label->long_content_anim_template);
    lv_anim_set_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_count(&label->long_content_anim_template, LV_ANIM_REPEAT_INFINITE);
    label->label = lv_label_create(obj);
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, LV_PART_MAIN);
    label->text = vela_string_alloc();
    lv_label_set_text_static(label->label, vela_string_get_cstr(label->text));
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    if (label->loaded_font)
        font_registry_unload_font(label->font_registry, label->loaded_font);
    // The inner label is deleted before this destructor runs: the text is no longer shown.
    vela_string_free(label->text);
    vela_record_close(RECORD_FONT_REGISTRY);
}

// Given or grown: fill the widget; content-sized: follow the text.
int32_t inner_size(bool from_layout, int32_t style) {
    return from_layout || style != LV_SIZE_CONTENT ? gui_modules::kFull : LV_SIZE_CONTENT;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_obj_t* inner = as_label(obj)->label;
    int32_t w = inner_size(obj->w_layout, lv_obj_get_style_width(obj, LV_PART_MAIN));
    int32_t h = inner_size(obj->h_layout, lv_obj_get_style_height(obj, LV_PART_MAIN));
    // Setting a size marks the layout dirty: only when it changes, so the layout settles.
    if (lv_obj_get_style_width(inner, LV_PART_MAIN) != w)
        lv_obj_set_width(inner, w);
    if (lv_obj_get_style_height(inner, LV_PART_MAIN) != h)
        lv_obj_set_height(inner, h);
}

void show_text(Label* label) {
    lv_label_set_text_static(label->label, vela_string_get_cstr(label->text));
}

} // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = {
    &widget_lvgl_class,
    label_constructor,
    label_destructor,
    label_event,
    nullptr,
    "widget-label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(Label)};

Label* label_alloc(Widget* parent) {
    return as_label(gui_modules::module_create(&label_lvgl_class, parent));
}

Widget* label_get_base(Label* label) {
    vela_check(label);
    return &label->base;
}

void label_set_text(Label* label, const char* text) {
    vela_check(label);
    vela_check(text);
    vela_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    vela_check(label);
    vela_check(format);
    va_list args;
    va_start(args, format);
    vela_string_vprintf(label->text, format, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    vela_check(label);
    lv_obj_set_style_text_color(
        label->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_font(Label* label, const char* font_path) {
    vela_check(label);
    vela_check(font_path);
    if (label->loaded_font)
        font_registry_unload_font(label->font_registry, label->loaded_font);
    // Never null: a font that cannot be loaded gives the registry's default.
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    lv_obj_set_style_text_font(label->label, label->loaded_font, LV_PART_MAIN);
}

} // extern "C"
