// Blending decoded images into a layer (RGB888 or L8): straight or premultiplied alpha, the
// image opacity, recolouring and alpha-only images in the recolour.
#include "lv_private.h"

#include <string.h>

namespace {

// The shift divides by 256, so 200 * 255 would give 199; the two early returns keep full opacity
// exact. Otherwise 128 with 128 gives 64.
lv_opa_t opa_mix(lv_opa_t a, lv_opa_t b) {
    if (a == LV_OPA_COVER)
        return b;
    if (b == LV_OPA_COVER)
        return a;
    return (lv_opa_t)((a * (uint32_t)b) >> 8);
}

// Full opacity is taken out here too, as the shift would lower every non-zero channel by one.
uint8_t scale(uint8_t c, lv_opa_t o) {
    return o == LV_OPA_COVER ? c : (uint8_t)((c * (uint32_t)o) >> 8);
}

// The colour already contains its alpha, so only the background is weighted: 100 over 200 at alpha
// 128 is 100 + (200 * 127 >> 8) = 199. The limit catches colours brighter than their alpha allows,
// which would wrap in eight bits.
uint8_t over_premultiplied(uint8_t c, uint8_t bg, lv_opa_t a) {
    uint32_t v = c + ((bg * (uint32_t)(255 - a)) >> 8);
    return (uint8_t)(v > 255 ? 255 : v);
}

// Turns layer coordinates into an offset from the buffer's own corner without checking them, so
// the caller must have clipped to buf_area.
void blend(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, lv_opa_t a, bool premultiplied) {
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    if (a <= LV_OPA_MIN)
        return;
    if (layer->color_format == LV_COLOR_FORMAT_RGB888) {
        uint8_t* p = layer->buf + (uint32_t)by * layer->stride + (uint32_t)bx * 3;
        // RGB888 layers store blue first, so the channels are lined up in that order.
        const uint8_t fg[3] = {c.blue, c.green, c.red};
        for (int i = 0; i < 3; i++)
            p[i] =
                premultiplied ? over_premultiplied(fg[i], p[i], a) : lv_color_mix_8(fg[i], p[i], a);
    } else {
        uint8_t* p = layer->buf + (uint32_t)by * layer->stride + (uint32_t)bx;
        uint8_t l = lv_color_luminance(c);
        *p = premultiplied ? over_premultiplied(l, *p, a) : lv_color_mix_8(l, *p, a);
    }
}

} // namespace

extern "C" {

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    memset(dsc, 0, sizeof *dsc);
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->recolor_opa = LV_OPA_TRANSP;
}

// Draws decoded pixels with their top left corner at x, y. Nothing is scaled, so each image pixel
// meets exactly one layer pixel.
void lv_draw_image_buf(
    lv_layer_t* layer,
    const lv_draw_image_dsc_t* dsc,
    const lv_image_header_t* header,
    const uint8_t* data,
    int32_t x,
    int32_t y) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(header);
    LV_ASSERT_NULL(data);
    LV_ASSERT(
        layer->color_format == LV_COLOR_FORMAT_RGB888 || layer->color_format == LV_COLOR_FORMAT_L8);
    if (dsc->opa <= LV_OPA_MIN || header->w == 0 || header->h == 0)
        return;
    lv_area_t area = {x, y, x + (int32_t)header->w - 1, y + (int32_t)header->h - 1};
    lv_area_t clip;
    // The part to draw lies in the image, in the clip area and in the buffer at once. This keeps
    // px - x and py - y inside the image and the writes of blend inside the buffer.
    if (!lv_area_intersect(&clip, &area, &layer->clip_area) ||
        !lv_area_intersect(&clip, &clip, &layer->buf_area))
        return;
    lv_color_format_t cf = (lv_color_format_t)header->cf;
    bool alpha_only = lv_color_format_is_alpha_only(cf);
    // The flag counts only for the formats that lv_draw_buf_premultiply can handle; for others the
    // alpha is treated as straight.
    bool premultiplied = (header->flags & LV_IMAGE_FLAGS_PREMULTIPLIED) &&
                         (cf == LV_COLOR_FORMAT_ARGB8888 || lv_color_format_is_indexed(cf));
    for (int32_t py = clip.y1; py <= clip.y2; py++) {
        for (int32_t px = clip.x1; px <= clip.x2; px++) {
            lv_color32_t s = lv_image_buf_get_px(header, data, px - x, py - y);
            lv_color_t c = lv_color_make(s.red, s.green, s.blue);
            // Alpha-only images have no colour of their own and take the recolour in full,
            // whatever recolor_opa says. The partial mix applies to straight alpha only.
            if (alpha_only)
                c = dsc->recolor;
            else if (dsc->recolor_opa > LV_OPA_MIN && !premultiplied)
                c = lv_color_mix(dsc->recolor, c, dsc->recolor_opa);
            lv_opa_t a = opa_mix(s.alpha, dsc->opa);
            // The opacity has lowered the alpha, so a premultiplied colour must shrink with it:
            // red 100 with alpha 128 at opacity 128 becomes 50 with alpha 64.
            if (premultiplied)
                c = lv_color_make(
                    scale(c.red, dsc->opa), scale(c.green, dsc->opa), scale(c.blue, dsc->opa));
            blend(layer, px, py, c, a, premultiplied);
        }
    }
}

// Only x1 and y1 of coords are used. If the source cannot be opened nothing is drawn, and there is
// nothing to close.
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(coords);
    lv_image_decoder_dsc_t d;
    if (lv_image_decoder_open(&d, dsc->src, nullptr) != LV_RESULT_OK)
        return;
    if (d.decoded) {
        lv_draw_image_buf(layer, dsc, &d.decoded->header, d.decoded->data, coords->x1, coords->y1);
    } else {
        // A decoder that hands its pixels in pieces.
        lv_area_t full = {0, 0, (int32_t)d.header.w - 1, (int32_t)d.header.h - 1};
        // The start value lies outside the image, which lets a decoder recognise the first call.
        // The same variable goes into every call, so it then tells the decoder which piece came
        // last.
        lv_area_t piece = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
        // Ends when the decoder has no further piece or gives no pixels. Each piece is placed
        // relative to the image's corner.
        while (lv_image_decoder_get_area(&d, &full, &piece) == LV_RESULT_OK && d.decoded)
            lv_draw_image_buf(
                layer,
                dsc,
                &d.decoded->header,
                d.decoded->data,
                coords->x1 + piece.x1,
                coords->y1 + piece.y1);
    }
    // Reached after both ways of drawing, and only now, since the pixels belong to the open
    // descriptor until it is closed.
    lv_image_decoder_close(&d);
}

} // extern "C"
