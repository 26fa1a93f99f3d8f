// Glyph look-up with fallbacks, and the compiled text-font format.
#include "lv_private.h"

#include <string.h>

namespace {

// The glyph id of letter in a compiled font, 0 when it has none.
uint32_t glyph_id_of(const lv_font_fmt_txt_dsc_t* fd, uint32_t letter) {
    for (uint16_t i = 0; i < fd->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& c = fd->cmaps[i];
        if (letter < c.range_start)
            continue;
        uint32_t rel = letter - c.range_start;
        if (rel >= c.range_length)
            continue;
        if (c.type == LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY)
            return c.glyph_id_start + rel;
        // Sparse: a binary search in the sorted list of offsets.
        uint32_t lo = 0, hi = c.list_length;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (c.unicode_list[mid] < rel)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < c.list_length && c.unicode_list[lo] == rel)
            return c.glyph_id_start + lo;
    }
    return 0;
}

} // namespace

extern "C" {

bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    LV_ASSERT_NULL(font);
    LV_ASSERT_NULL(dsc);
    // Fallback chains are short; a loop through them would be a font made wrongly.
    for (int depth = 0; font && depth < 8; font = font->fallback, depth++) {
        memset(dsc, 0, sizeof *dsc);
        if (font->get_glyph_dsc && font->get_glyph_dsc(font, dsc, letter, letter_next)) {
            dsc->resolved_font = font;
            return true;
        }
    }
    memset(dsc, 0, sizeof *dsc);
    return false;
}

const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    const lv_font_t* font = dsc->resolved_font;
    if (!font || !font->get_glyph_bitmap)
        return nullptr;
    return font->get_glyph_bitmap(dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    LV_ASSERT_NULL(font);
    return font->line_height;
}

bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    auto* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    LV_ASSERT_NULL(fd);
    uint32_t gid = glyph_id_of(fd, letter);
    if (gid == 0 || gid >= fd->glyph_count)
        return false;
    const lv_font_fmt_txt_glyph_dsc_t& g = fd->glyph_dsc[gid];
    // Advances are kept in 1/16 pixels; a glyph takes the nearest whole pixel.
    dsc->adv_w = (uint16_t)((g.adv_w + 8) >> 4);
    dsc->box_w = g.box_w;
    dsc->box_h = g.box_h;
    dsc->ofs_x = g.ofs_x;
    dsc->ofs_y = g.ofs_y;
    dsc->bpp = fd->bpp;
    dsc->gid = gid;
    dsc->resolved_font = font;
    return true;
}

const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc) {
    auto* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(dsc->resolved_font->dsc);
    if (dsc->gid == 0 || dsc->gid >= fd->glyph_count)
        return nullptr;
    return fd->glyph_bitmap + fd->glyph_dsc[dsc->gid].bitmap_index;
}

int32_t lv_draw_letter(
    lv_layer_t* layer, const lv_draw_letter_dsc_t* dsc, const lv_point_t* pos, uint32_t letter) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(dsc->font);
    LV_ASSERT_NULL(pos);
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(dsc->font, &g, letter, 0))
        return 0;
    const uint8_t* bits = lv_font_get_glyph_bitmap(&g);
    if (!bits || g.bpp != 1 || dsc->opa <= LV_OPA_MIN)
        return g.adv_w;
    // A fallback's glyph stands on the base line of the font asked for.
    int32_t top = pos->y + (dsc->font->line_height - dsc->font->base_line) - g.ofs_y - g.box_h;
    int32_t left = pos->x + g.ofs_x;
    lv_area_t box = {left, top, left + g.box_w - 1, top + g.box_h - 1};
    lv_area_t clip;
    if (g.box_w == 0 || g.box_h == 0 || !lv_area_intersect(&clip, &box, &layer->clip_area) ||
        !lv_area_intersect(&clip, &clip, &layer->buf_area))
        return g.adv_w;
    lv_draw_rect_dsc_t px;
    lv_draw_rect_dsc_init(&px);
    px.bg_color = dsc->color;
    px.bg_opa = dsc->opa;
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        for (int32_t x = clip.x1; x <= clip.x2; x++) {
            uint32_t bit = (uint32_t)(y - top) * g.box_w + (uint32_t)(x - left);
            if (!(bits[bit >> 3] & (0x80u >> (bit & 7))))
                continue;
            lv_area_t one = {x, y, x, y};
            lv_draw_rect(layer, &px, &one);
        }
    }
    return g.adv_w;
}

} // extern "C"
