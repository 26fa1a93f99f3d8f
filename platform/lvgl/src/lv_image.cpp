// The image widget: a source, its size from the decoders' header, drawn at the content corner.
#include "lv_private.h"

#include <string.h>

namespace {

// Every public call goes through this check, because the cast is only valid for objects whose
// memory was laid out as lv_image_t.
lv_image_t* as_image(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_has_class(obj, &lv_image_class));
    return reinterpret_cast<lv_image_t*>(obj);
}

// File and symbol sources are heap copies made by copy_string and are freed here; a variable
// source belongs to the caller and is only forgotten. src_type decides which, so it must always
// change together with src.
void forget_src(lv_image_t* img) {
    if (img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL)
        lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = img->h = 0;
    img->cf = LV_COLOR_FORMAT_UNKNOWN;
}

void image_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void image_dtor(const lv_obj_class_t*, lv_obj_t* obj) {
    forget_src(reinterpret_cast<lv_image_t*>(obj));
}

// The base class handles the event first, and nothing is touched if it does not return
// LV_RESULT_OK.
void image_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    if (lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        // Only raises the size already in the point, so a larger value set earlier stays.
        if (img->w > p->x)
            p->x = img->w;
        if (img->h > p->y)
            p->y = img->h;
    } else if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN && img->src) {
        lv_draw_image_dsc_t d;
        lv_draw_image_dsc_init(&d);
        d.src = img->src;
        d.opa = lv_obj_get_style_image_opa(obj, LV_PART_MAIN);
        d.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
        d.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
        // Only the top left corner is shifted by the padding, as lv_draw_image places the image by
        // x1 and y1 and takes the size from the image itself.
        lv_area_t at = obj->coords;
        at.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
        at.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
        lv_draw_image(lv_event_get_layer(e), &d, &at);
    }
}

void* copy_string(const void* src) {
    // The extra byte is for the terminator, which the memcpy copies too.
    size_t n = strlen(static_cast<const char*>(src)) + 1;
    void* copy = lv_malloc(n);
    memcpy(copy, src, n);
    return copy;
}

} // namespace

extern "C" {

// Both default sizes are LV_SIZE_CONTENT, so the widget takes its size from the answer to
// LV_EVENT_GET_SELF_SIZE. The instance size must be that of lv_image_t, or the casts above would
// reach past the object.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    image_ctor,
    image_dtor,
    image_event,
    nullptr,
    "image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(lv_image_t)};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A null, unknown or undecodable source leaves the image empty, not with its previous picture,
// because the old source is dropped before the new one is examined.
void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Marks the old area before the size changes; the call at the end marks the object again with
    // its new source.
    lv_obj_invalidate(obj);
    if (src && src == img->src)
        return; // the image's own copy of its path: nothing changes
    forget_src(img);
    lv_obj_mark_layout_as_dirty(obj);
    lv_image_src_t type = lv_image_src_get_type(src);
    if (type == LV_IMAGE_SRC_UNKNOWN)
        return;
    lv_image_header_t header;
    if (lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        LV_LOG_WARN("failed to get image info");
        return;
    }
    img->src_type = type;
    // Text is copied so that the caller may reuse its buffer, while a variable source is kept by
    // pointer and must stay alive as long as the image shows it.
    img->src = type == LV_IMAGE_SRC_VARIABLE ? src : copy_string(src);
    img->w = header.w;
    img->h = header.h;
    img->cf = (lv_color_format_t)header.cf;
    lv_obj_invalidate(obj);
}

// For a file or symbol this is the image's own copy, not the pointer once passed in, and it is
// valid until the source changes or the object is deleted.
const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

} // extern "C"
