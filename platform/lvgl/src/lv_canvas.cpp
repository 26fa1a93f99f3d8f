// The canvas: an image showing an ARGB8888 buffer of the caller's, with pixel access, fill and
// copies of pixel areas.
#include "lv_private.h"

#include <string.h>

namespace {

lv_canvas_t* as_canvas(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_has_class(obj, &lv_canvas_class));
    return reinterpret_cast<lv_canvas_t*>(obj);
}

// For the operations that need pixels: a canvas without a buffer fails the assertion here.
lv_draw_buf_t* buffer_of(lv_obj_t* obj) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(buf);
    return buf;
}

// Rows are stride bytes apart, which may be more than 4 times the width: with a stride of 40,
// pixel (2, 3) starts at byte 128.
uint8_t* px_at(lv_draw_buf_t* buf, int32_t x, int32_t y) {
    LV_ASSERT(x >= 0 && y >= 0 && x < (int32_t)buf->header.w && y < (int32_t)buf->header.h);
    return buf->data + (uint32_t)y * buf->header.stride + 4u * (uint32_t)x;
}

// Area ends are inclusive, so x2 may be at most 9 in an image 10 wide. Reversed areas are refused
// too.
bool inside(const lv_area_t* a, const lv_image_header_t& h) {
    return a->x1 >= 0 && a->y1 >= 0 && a->x1 <= a->x2 && a->y1 <= a->y2 && a->x2 < (int32_t)h.w &&
           a->y2 < (int32_t)h.h;
}

void canvas_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_canvas_t* c = reinterpret_cast<lv_canvas_t*>(obj);
    c->draw_buf = nullptr;
}

void canvas_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_canvas_t* canvas = reinterpret_cast<lv_canvas_t*>(obj);
    // A canvas without a buffer has nothing of its own to draw.
    if (lv_event_get_code(e) != LV_EVENT_DRAW_MAIN || !canvas->draw_buf)
        return;
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    d.opa = lv_obj_get_style_image_opa(obj, LV_PART_MAIN);
    lv_draw_image_buf(
        lv_event_get_layer(e),
        &d,
        &canvas->draw_buf->header,
        canvas->draw_buf->data,
        obj->coords.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN),
        obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN));
}

} // namespace

extern "C" {

const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    canvas_ctor,
    nullptr,
    canvas_event,
    nullptr,
    "canvas",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(lv_canvas_t)};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The buffer stays the caller's: it is neither copied nor freed here and must live as long as the
// canvas shows it. Null detaches the current one.
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* c = as_canvas(obj);
    LV_ASSERT(!draw_buf || draw_buf->header.cf == LV_COLOR_FORMAT_ARGB8888);
    // Invalidated before and after the switch, because the new size may cover a different area
    // from the old one.
    lv_obj_invalidate(obj);
    c->draw_buf = draw_buf;
    // The image part carries the size and format, so they have to follow the buffer. The layout is
    // marked dirty because the size may have changed.
    c->img.w = draw_buf ? (int32_t)draw_buf->header.w : 0;
    c->img.h = draw_buf ? (int32_t)draw_buf->header.h : 0;
    c->img.cf = draw_buf ? LV_COLOR_FORMAT_ARGB8888 : LV_COLOR_FORMAT_UNKNOWN;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    // A null buffer detaches, and the size and format arguments are then ignored.
    if (!buf) {
        lv_canvas_set_draw_buf(obj, nullptr);
        return;
    }
    LV_ASSERT(cf == LV_COLOR_FORMAT_ARGB8888);
    LV_ASSERT(w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF);
    // buf must hold stride times h bytes, with the stride from this function, which need not be
    // exactly 4 times w.
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    lv_draw_buf_init(
        &c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, stride * (uint32_t)h);
    // The descriptor lives inside the canvas object, so a pointer to it from
    // lv_canvas_get_draw_buf is valid only as long as the object.
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    uint8_t* p = px_at(buffer_of(obj), x, y);
    // ARGB8888 lies in memory as blue, green, red, alpha. The pixel is replaced, not blended with
    // the old one.
    p[0] = color.blue;
    p[1] = color.green;
    p[2] = color.red;
    p[3] = opa;
    lv_area_t a = {obj->coords.x1 + x, obj->coords.y1 + y, obj->coords.x1 + x, obj->coords.y1 + y};
    lv_obj_invalidate_area(obj, &a);
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    const uint8_t* p = px_at(buffer_of(obj), x, y);
    return {p[0], p[1], p[2], p[3]};
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = buffer_of(obj);
    const uint8_t px[4] = {color.blue, color.green, color.red, opa};
    // Goes by the stride and writes pixels only, leaving any padding at the row ends as it was.
    for (uint32_t y = 0; y < buf->header.h; y++)
        for (uint32_t x = 0; x < buf->header.w; x++)
            memcpy(buf->data + y * buf->header.stride + 4 * x, px, 4);
    lv_obj_invalidate(obj);
}

void lv_canvas_copy_buf(
    lv_obj_t* obj,
    const lv_area_t* canvas_area,
    const lv_draw_buf_t* src_buf,
    const lv_area_t* src_area) {
    lv_draw_buf_t* dst = buffer_of(obj);
    LV_ASSERT_NULL(canvas_area);
    LV_ASSERT_NULL(src_buf);
    LV_ASSERT_NULL(src_area);
    LV_ASSERT(src_buf->header.cf == LV_COLOR_FORMAT_ARGB8888);
    // Nothing is clipped: both areas must lie wholly inside their buffers, as the copy below
    // checks no bounds.
    LV_ASSERT(inside(canvas_area, dst->header) && inside(src_area, src_buf->header));
    int32_t w = lv_area_get_width(canvas_area), h = lv_area_get_height(canvas_area);
    // The sizes must match, because pixels are copied one to one without scaling.
    LV_ASSERT(w == lv_area_get_width(src_area) && h == lv_area_get_height(src_area));
    // Copies row by row, since the strides of the two buffers may differ. Alpha is copied with the
    // colour, so transparent source pixels overwrite the canvas.
    for (int32_t y = 0; y < h; y++)
        memmove(
            dst->data + (uint32_t)(canvas_area->y1 + y) * dst->header.stride +
                4u * (uint32_t)canvas_area->x1,
            src_buf->data + (uint32_t)(src_area->y1 + y) * src_buf->header.stride +
                4u * (uint32_t)src_area->x1,
            4u * (uint32_t)w);
    lv_obj_invalidate(obj);
}

} // extern "C"
