// Glyph look-up with fallbacks, and the compiled text-font format.
#include "lv_private.h"

#include <string.h>

namespace {

// Index of rel in a sorted list, or -1.
int32_t list_index(const uint16_t* list, uint32_t n, uint32_t rel) {
    // Binary search over the half-open range lo to hi for the first entry not below rel. In {0, 3,
    // 7} a search for 3 ends with lo = 1. lo can reach n, so it is checked before the list is
    // read.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (list[mid] < rel)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && list[lo] == rel ? (int32_t)lo : -1;
}

// The glyph id of letter in a compiled font, 0 when it has none.
uint32_t glyph_id_of(const lv_font_fmt_txt_dsc_t* fd, uint32_t letter) {
    // The first range that yields a glyph wins. A range that covers the letter but lacks it does
    // not end the search, as a later one may have it.
    for (uint16_t i = 0; i < fd->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& c = fd->cmaps[i];
        // Without this the unsigned subtraction below would wrap.
        if (letter < c.range_start)
            continue;
        uint32_t rel = letter - c.range_start;
        if (rel >= c.range_length)
            continue;
        switch (c.type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            // Consecutive letters have consecutive ids: with range_start 32 and glyph_id_start 1,
            // letter 65 gives 1 + 33 = 34.
            return c.glyph_id_start + rel;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            // Ids grow with the letters, so only the first letter has offset 0; a later 0 is
            // a letter the range lacks.
            uint8_t ofs = static_cast<const uint8_t*>(c.glyph_id_ofs_list)[rel];
            if (rel == 0 || ofs != 0)
                return c.glyph_id_start + ofs;
            break;
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
            // The position in the sorted list is itself the id offset, so no offset table is
            // needed.
            int32_t k = list_index(c.unicode_list, c.list_length, rel);
            if (k >= 0)
                return c.glyph_id_start + (uint32_t)k;
            break;
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            int32_t k = list_index(c.unicode_list, c.list_length, rel);
            // Here the position selects an offset from a separate 16-bit table.
            if (k >= 0)
                return c.glyph_id_start + static_cast<const uint16_t*>(c.glyph_id_ofs_list)[k];
            break;
        }
        }
    }
    return 0;
}

// Ids lie in one flat array as left, right, left, right; side 0 is the left glyph and 1 the right.
// glyph_ids_size tells whether they are 8 or 16 bits wide.
uint32_t pair_id(const lv_font_fmt_txt_kern_pair_t* kp, uint32_t i, uint32_t side) {
    if (kp->glyph_ids_size == 0)
        return static_cast<const uint8_t*>(kp->glyph_ids)[2 * i + side];
    return static_cast<const uint16_t*>(kp->glyph_ids)[2 * i + side];
}

// The kern value of two glyphs, as stored (before kern_scale).
int32_t kern_value(const lv_font_fmt_txt_dsc_t* fd, uint32_t left, uint32_t right) {
    if (!fd->kern_dsc)
        return 0;
    if (fd->kern_classes) {
        auto* kc = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fd->kern_dsc);
        // The class maps are indexed by glyph id without a check, so both ids must be below
        // glyph_count, as the caller ensures. Class 0 means no kerning.
        uint32_t l = kc->left_class_mapping[left], r = kc->right_class_mapping[right];
        if (l == 0 || r == 0 || l > kc->left_class_cnt || r > kc->right_class_cnt)
            return 0;
        // Classes count from 1 and rows belong to left classes: with 5 right classes, left 2 and
        // right 3 read entry 5 + 2 = 7.
        return kc->class_pair_values[(l - 1) * kc->right_class_cnt + (r - 1)];
    }
    auto* kp = static_cast<const lv_font_fmt_txt_kern_pair_t*>(fd->kern_dsc);
    // Left id in the high half and right id in the low half make one sortable key. The search
    // needs the pairs sorted by left, then right.
    uint32_t key = (left << 16) | right;
    uint32_t lo = 0, hi = kp->pair_cnt;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t k = (pair_id(kp, mid, 0) << 16) | pair_id(kp, mid, 1);
        if (k < key)
            lo = mid + 1;
        else if (k > key)
            hi = mid;
        else
            return kp->values[mid];
    }
    return 0;
}

// The opacity of pixel i of a glyph bitmap.
lv_opa_t glyph_pixel(const uint8_t* bits, uint32_t i, uint8_t bpp) {
    // Pixels are packed from the high bit down, without padding between rows. At 4 bpp, pixel 3
    // starts at bit 12: byte 1, shift 0, the low nibble. bpp must be 1, 2, 4 or 8 so that no pixel
    // crosses a byte.
    uint32_t bit = i * bpp;
    uint32_t v = (bits[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
    switch (bpp) {
    case 1:
        return v ? LV_OPA_COVER : LV_OPA_TRANSP;
    case 2:
        // Stretches 0 to 3 over the full range, as 3 * 85 = 255; at 4 bpp 15 * 17 does the same.
        return (lv_opa_t)(v * 85);
    case 4:
        return (lv_opa_t)(v * 17);
    default:
        return (lv_opa_t)v;
    }
}

// Applies the text's opacity to the coverage of a pixel; 128 with 128 gives 64.
lv_opa_t opa_scale(lv_opa_t a, lv_opa_t b) {
    if (a == LV_OPA_COVER)
        return b;
    if (b == LV_OPA_COVER)
        return a;
    return (lv_opa_t)((a * (uint32_t)b) >> 8);
}

} // namespace

extern "C" {

// Tries the font, then its fallbacks, and records in resolved_font which one had the letter. On
// failure the descriptor is all zero, so a later bitmap request returns null.
bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    LV_ASSERT_NULL(font);
    LV_ASSERT_NULL(dsc);
    // Fallback chains are short; a loop through them would be a font made wrongly.
    for (int depth = 0; font && depth < 8; font = font->fallback, depth++) {
        // Cleared on each try, so values a failed font wrote do not leak into the next result.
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
    // The bitmap must come from the font that supplied the glyph, since gid has a meaning in that
    // font alone.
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
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    auto* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    LV_ASSERT_NULL(fd);
    uint32_t gid = glyph_id_of(fd, letter);
    // Id 0 means no glyph; returning false lets the caller go on to the fallback.
    if (gid == 0 || gid >= fd->glyph_count)
        return false;
    const lv_font_fmt_txt_glyph_dsc_t& g = fd->glyph_dsc[gid];
    int32_t adv = (int32_t)g.adv_w;
    // A next letter of 0 switches kerning off. The next letter is looked up in this font alone, so
    // a pair that spans a fallback gets no kerning. kern_scale has 4 fraction bits: an advance of
    // 136 with kern -8 at scale 16 becomes 128, which is 8 pixels instead of 9.
    if (letter_next && fd->kern_dsc) {
        uint32_t next = glyph_id_of(fd, letter_next);
        if (next != 0 && next < fd->glyph_count)
            adv += (kern_value(fd, gid, next) * (int32_t)fd->kern_scale) >> 4;
    }
    // Advances are kept in 1/16 pixels; a glyph takes the nearest whole pixel.
    dsc->adv_w = adv <= 0 ? 0 : (uint16_t)((adv + 8) >> 4);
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

// Draws one letter with pos at the top left of its line and returns the advance, even if nothing
// was visible, so a caller can keep moving along the line. A letter found in no font returns 0. No
// next letter is passed, so the advance has no kerning.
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
    if (!bits || dsc->opa <= LV_OPA_MIN || (g.bpp != 1 && g.bpp != 2 && g.bpp != 4 && g.bpp != 8))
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
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        for (int32_t x = clip.x1; x <= clip.x2; x++) {
            // Counted from the glyph's own corner, so clipping does not shift the bitmap.
            uint32_t i = (uint32_t)(y - top) * g.box_w + (uint32_t)(x - left);
            lv_opa_t po = glyph_pixel(bits, i, g.bpp);
            if (po == LV_OPA_TRANSP)
                continue;
            px.bg_opa = opa_scale(po, dsc->opa);
            lv_area_t one = {x, y, x, y};
            // A one-pixel rectangle reuses the blending of lv_draw_rect for both colour formats.
            lv_draw_rect(layer, &px, &one);
        }
    }
    return g.adv_w;
}

} // extern "C"
