// Image: one inner toolkit image; a source the toolkit cannot show gives the load-error picture.
#include "image.h"

#include "module_class.h"

#include <core/check.h>

#include <stdlib.h>

namespace {

Image* as_image(lv_obj_t* obj) {
    return reinterpret_cast<Image*>(obj);
}

void free_raw_source(Image* image) {
    free(image->raw_source_dsc);
    free(image->raw_source_buffer);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Image* image = as_image(obj);
    image->image = lv_image_create(obj);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_raw_source(as_image(obj));
}

// Palette (blue, green, red, alpha) then one row of two bytes per line, first pixel in the top
// bit: the outline and both diagonals.
const uint8_t load_error_data[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, //
    0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88,
    0x80, 0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};

} // namespace

extern "C" {

const lv_image_dsc_t gui_load_error_image = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_I1, 0, 9, 9, 2, 0},
    sizeof(load_error_data),
    load_error_data,
    nullptr};

const lv_obj_class_t image_lvgl_class = {
    &widget_lvgl_class,
    image_constructor,
    image_destructor,
    nullptr,
    nullptr,
    "widget-image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(Image)};

Image* image_alloc(Widget* parent) {
    return as_image(gui_modules::module_create(&image_lvgl_class, parent));
}

Widget* image_get_base(Image* image) {
    vela_check(image);
    return &image->base;
}

bool image_set_source(Image* image, const char* source) {
    vela_check(image);
    vela_check(source);
    lv_image_set_src(image->image, nullptr);
    free_raw_source(image);
    lv_image_set_src(image->image, source);
    if (lv_image_get_src(image->image))
        return true;
    lv_image_set_src(image->image, &gui_load_error_image);
    return false;
}

} // extern "C"
