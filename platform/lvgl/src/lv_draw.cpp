// Software drawing into a display's buffer: rectangles with radius, opacity and a two-stop
// gradient, blended into RGB888 (stored blue, green, red) or L8; the object tree walk.
#include "lv_private.h"

namespace {

// Opacities multiply; a fully opaque factor leaves the other exactly as it is.
lv_opa_t opa_mix(lv_opa_t a, lv_opa_t b) {
    // The shift divides by 256, so without these two shortcuts 255 times 255 would give 254 and
    // full opacity would fade a little at each step.
    if (a == LV_OPA_COVER)
        return b;
    if (b == LV_OPA_COVER)
        return a;
    return (lv_opa_t)((a * (uint32_t)b) >> 8);
}

// Value at step i of n, where i runs from 0 to n - 1 and both ends are exact. From 200 to 100 with
// n = 3, step 1 gives 200 - 100 * 1 / 2 = 150. The check for n <= 1 avoids a division by zero on
// one-pixel boxes.
uint8_t lerp(uint8_t c0, uint8_t c1, int32_t i, int32_t n) {
    if (n <= 1)
        return c0;
    return (uint8_t)(c0 + ((int32_t)c1 - (int32_t)c0) * i / (n - 1));
}

// Tells whether a pixel, given relative to the box, survives the rounding. i and j are the
// distances to the nearest vertical and horizontal edge, which folds the four corners into one.
bool corner_keeps(int32_t lx, int32_t ly, int32_t w, int32_t h, int32_t r) {
    int32_t i = lx < w - 1 - lx ? lx : w - 1 - lx;
    int32_t j = ly < h - 1 - ly ? ly : h - 1 - ly;
    if (i >= r || j >= r)
        return true;
    // Pixel centre to the corner circle's centre, in half pixels.
    int32_t dx = 2 * r - 2 * i - 1, dy = 2 * r - 2 * j - 1;
    // Half-pixel units keep this in integers. With r = 4, pixel (0,0) has dx = dy = 7 and 98 > 64,
    // so it is cut; pixel (1,1) has 5 and 5, and 50 <= 64 keeps it.
    return dx * dx + dy * dy <= 4 * r * r;
}

// Limits the radius to half the shorter side, so opposite corners cannot overlap: a 100 x 20 box
// asked for 50 gets 10. Negative radii become 0.
int32_t clamp_radius(int32_t r, int32_t w, int32_t h) {
    if (r > w / 2)
        r = w / 2;
    if (r > h / 2)
        r = h / 2;
    return r < 0 ? 0 : r;
}

// blend_pixel does no bounds check, so the cut against buf_area is what keeps writes inside the
// buffer. On false, clip must not be used.
bool clip_to_layer(const lv_layer_t* layer, const lv_area_t* area, lv_area_t* clip) {
    return lv_area_intersect(clip, area, &layer->clip_area) &&
           lv_area_intersect(clip, clip, &layer->buf_area);
}

lv_area_t grown(const lv_area_t* a, int32_t by) {
    return {a->x1 - by, a->y1 - by, a->x2 + by, a->y2 + by};
}

// Inside a rounded box (radius already clamped); (x, y) absolute.
bool in_rounded(const lv_area_t& box, int32_t r, int32_t x, int32_t y) {
    if (x < box.x1 || x > box.x2 || y < box.y1 || y > box.y2)
        return false;
    // Radius 0 skips the corner test, as the bounds check has already decided.
    return r == 0 ||
           corner_keeps(
               x - box.x1, y - box.y1, lv_area_get_width(&box), lv_area_get_height(&box), r);
}

// x and y are absolute and must already be clipped to the layer's buffer area. A format other than
// RGB888 is handled as one byte per pixel.
void blend_pixel(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa) {
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    if (layer->color_format == LV_COLOR_FORMAT_RGB888) {
        uint8_t* p = layer->buf + (uint32_t)by * layer->stride + (uint32_t)bx * 3;
        p[0] = lv_color_mix_8(c.blue, p[0], opa);
        p[1] = lv_color_mix_8(c.green, p[1], opa);
        p[2] = lv_color_mix_8(c.red, p[2], opa);
    } else {
        uint8_t* p = layer->buf + (uint32_t)by * layer->stride + (uint32_t)bx;
        *p = lv_color_mix_8(lv_color_luminance(c), *p, opa);
    }
}

// Draws the ring between two boxes grown from the area. For an area from 10 to 19 with pad 2 and
// width 3, the inner box spans 8 to 21 and the outer 5 to 24, which leaves 3 pixels on each side.
// A radius grows by the same amounts so the curves stay concentric, while 0 keeps the corners
// square.
void draw_outline(
    lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* area, int32_t r) {
    lv_opa_t opa = opa_mix(dsc->base_opa, dsc->outline_opa);
    if (dsc->outline_width <= 0 || opa <= LV_OPA_MIN)
        return;
    lv_area_t inner = grown(area, dsc->outline_pad);
    lv_area_t outer = grown(area, dsc->outline_pad + dsc->outline_width);
    int32_t r_in =
        r ? clamp_radius(
                r + dsc->outline_pad, lv_area_get_width(&inner), lv_area_get_height(&inner))
          : 0;
    int32_t r_out = r ? clamp_radius(
                            r + dsc->outline_pad + dsc->outline_width,
                            lv_area_get_width(&outer),
                            lv_area_get_height(&outer))
                      : 0;
    lv_area_t clip;
    if (!clip_to_layer(layer, &outer, &clip))
        return;
    for (int32_t y = clip.y1; y <= clip.y2; y++)
        for (int32_t x = clip.x1; x <= clip.x2; x++)
            if (in_rounded(outer, r_out, x, y) && !in_rounded(inner, r_in, x, y))
                blend_pixel(layer, x, y, dsc->outline_color, opa);
}

// How far the main part draws outside the object: its outline.
int32_t ext_draw_size(const lv_obj_t* obj) {
    // This has to match the reach of draw_outline, or parts of an outline would be left undrawn or
    // not invalidated. A negative pad pulls the outline inwards: width 2 with pad -3 reaches
    // nowhere outside, so the result is 0.
    int32_t w = lv_obj_get_style_outline_width(obj, LV_PART_MAIN);
    if (w <= 0)
        return 0;
    int32_t ext = w + lv_obj_get_style_outline_pad(obj, LV_PART_MAIN);
    return ext > 0 ? ext : 0;
}

bool hidden_upwards(const lv_obj_t* obj) {
    for (; obj; obj = obj->parent)
        if (obj->flags & LV_OBJ_FLAG_HIDDEN)
            return true;
    return false;
}

} // namespace

extern "C" {

// Fills in an opaque white square-cornered box without gradient or outline. Call it before setting
// fields, since it overwrites them.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    dsc->base_opa = LV_OPA_COVER;
    dsc->radius = 0;
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_grad.dir = LV_GRAD_DIR_NONE;
    dsc->bg_grad.stops[0] = {lv_color_white(), LV_OPA_COVER};
    dsc->bg_grad.stops[1] = {lv_color_black(), LV_OPA_COVER};
    dsc->outline_width = 0;
    dsc->outline_pad = 0;
    dsc->outline_color = lv_color_black();
    dsc->outline_opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* area) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(area);
    int32_t w = lv_area_get_width(area), h = lv_area_get_height(area);
    int32_t r = clamp_radius(dsc->radius, w, h);
    lv_opa_t opa = opa_mix(dsc->base_opa, dsc->bg_opa);
    lv_area_t clip;
    // The outline below is drawn even when this test fails, because it may be visible where the
    // background is transparent or clipped away.
    if (opa > LV_OPA_MIN && clip_to_layer(layer, area, &clip)) {
        const lv_grad_dsc_t& g = dsc->bg_grad;
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            for (int32_t x = clip.x1; x <= clip.x2; x++) {
                // Corner and gradient positions count from the full area, not from the clip, so a
                // partial redraw gives the same pixels as a full one.
                int32_t lx = x - area->x1, ly = y - area->y1;
                if (r && !corner_keeps(lx, ly, w, h, r))
                    continue;
                lv_color_t c = dsc->bg_color;
                lv_opa_t o = opa;
                if (g.dir != LV_GRAD_DIR_NONE) {
                    int32_t i = g.dir == LV_GRAD_DIR_HOR ? lx : ly;
                    int32_t n = g.dir == LV_GRAD_DIR_HOR ? w : h;
                    c = lv_color_make(
                        lerp(g.stops[0].color.red, g.stops[1].color.red, i, n),
                        lerp(g.stops[0].color.green, g.stops[1].color.green, i, n),
                        lerp(g.stops[0].color.blue, g.stops[1].color.blue, i, n));
                    // The gradient's own opacity varies from pixel to pixel, so it is multiplied
                    // in here.
                    o = opa_mix(opa, lerp(g.stops[0].opa, g.stops[1].opa, i, n));
                }
                blend_pixel(layer, x, y, c, o);
            }
        }
    }
    draw_outline(layer, dsc, area, r);
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
    dsc->bg_grad.stops[0] = {dsc->bg_color, lv_obj_get_style_bg_main_opa(obj, part)};
    dsc->bg_grad.stops[1] = {
        lv_obj_get_style_bg_grad_color(obj, part), lv_obj_get_style_bg_grad_opa(obj, part)};
    // lv_draw_rect ignores the stops when there is no gradient, so the main opacity has to be
    // folded in here. With a gradient it is applied through stop 0, and folding it in as well
    // would count it twice.
    if (dsc->bg_grad.dir == LV_GRAD_DIR_NONE)
        dsc->bg_opa = opa_mix(dsc->bg_opa, dsc->bg_grad.stops[0].opa);
    dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
    dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
    dsc->outline_opa = lv_obj_get_style_outline_opa(obj, part);
}

// Marks part of an object for redraw, if it can be seen at all. Hidden objects are skipped, so
// code that hides an object has to invalidate it before setting the flag. The object's own box
// does not clip the area, because its outline may lie outside.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    LV_ASSERT_NULL(obj);
    lv_display_t* disp = lv_obj_get_display(obj);
    if (!disp || hidden_upwards(obj))
        return;
    lv_area_t a = *area;
    // What the parents clip away is never seen.
    for (const lv_obj_t* p = obj->parent; p; p = p->parent)
        if (!lv_area_intersect(&a, &a, &p->coords))
            return;
    lv_inv_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_area_t a = grown(&obj->coords, ext_draw_size(obj));
    lv_obj_invalidate_area(obj, &a);
}

} // extern "C"

// Draws obj, then its children in list order, so later children cover earlier ones. The layer's
// clip area is narrowed on the way down and restored before returning, which lets siblings start
// from the same clip.
void lv_draw_obj_tree(lv_layer_t* layer, lv_obj_t* obj) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return;
    // The main part may draw outside the object (its outline); children stay inside.
    lv_area_t ext = grown(&obj->coords, ext_draw_size(obj));
    lv_area_t ext_clip, clip;
    if (!lv_area_intersect(&ext_clip, &layer->clip_area, &ext))
        return;
    // False when just the outline is in view; then the children have nothing to show and are
    // skipped.
    bool inside = lv_area_intersect(&clip, &layer->clip_area, &obj->coords);
    lv_area_t outer = layer->clip_area;
    layer->clip_area = ext_clip;
    // If the event does not return OK, obj is not touched again.
    if (lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer) == LV_RESULT_OK && inside) {
        layer->clip_area = clip;
        for (uint32_t i = 0; i < obj->child_cnt; i++)
            lv_draw_obj_tree(layer, obj->children[i]);
        layer->clip_area = clip;
        // Sent after the children, so what is drawn here lies on top of them.
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    }
    layer->clip_area = outer;
}
