// The compiled text-font format and letter drawing, with a font made by hand.
#include "lvgl_fixture.h"

#include <vector>

using namespace lvgl_test;

namespace {

// 'A' 3 x 3:  .#.  #.#  ###   bits 010 101 111 -> 0101 0111, 1000 0000 = 0x57 0x80
// 'j' 2 x 4:  .#  ..  .#  ##  bits 01 00 01 11 -> 0100 0111 = 0x47, one row below the base line
const uint8_t bitmaps[] = {0x57, 0x80, 0x47};
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {0, 0, 0, 0, 0, 0},   // reserved
    {0, 64, 3, 3, 0, 0},  // 'A', advance 4 px
    {2, 40, 2, 4, 0, -1}, // 'j', advance 40 / 16 = 2.5 -> 3 px
    {0, 64, 3, 3, 0, 0},  // U+0410, drawn as 'A'
    {0, 64, 3, 3, 0, 0},  // U+0430
};
const uint16_t cyrillic[] = {0x10, 0x30}; // offsets from U+0400
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {'A', 1, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {'j', 1, 2, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {0x400, 0x31, 3, cyrillic, 2, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},
};
const lv_font_fmt_txt_dsc_t font_dsc = {bitmaps, glyphs, 5, cmaps, 3, 1};

const uint8_t x_bits[] = {0x90}; // 'x' 2 x 2: #. .# -> 1001
const lv_font_fmt_txt_glyph_dsc_t x_glyphs[] = {{0, 0, 0, 0, 0, 0}, {0, 32, 2, 2, 0, 0}};
const lv_font_fmt_txt_cmap_t x_cmaps[] = {
    {'x', 1, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t x_dsc = {x_bits, x_glyphs, 2, x_cmaps, 1, 1};
const lv_font_t fallback = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 4, 0, &x_dsc, nullptr, nullptr};
// Line height 5, base line 1: the base line lies below row 3 of a line.
const lv_font_t font = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 5, 1, &font_dsc, &fallback, nullptr};

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    lv_layer_t layer;
    Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0) {
        layer.buf = px.data();
        layer.color_format = LV_COLOR_FORMAT_L8;
        layer.stride = uint32_t(w);
        lv_area_set(&layer.buf_area, 0, 0, w - 1, h - 1);
        layer.clip_area = layer.buf_area;
    }
    std::vector<uint8_t> picture(std::vector<const char*> rows, uint8_t on) const {
        std::vector<uint8_t> out;
        for (const char* r : rows)
            for (int x = 0; x < w; x++)
                out.push_back(r[x] == '#' ? on : 0);
        return out;
    }
};

TEST(LvFont, GlyphsByRangeSparseListAndFallback) {
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, 'A', 0));
    EXPECT_EQ(g.adv_w, 4);
    EXPECT_EQ(g.box_w, 3);
    EXPECT_EQ(g.resolved_font, &font);
    EXPECT_EQ(lv_font_get_glyph_width(&font, 'j', 0), 3); // 2.5 rounds up
    ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, 0x430, 0));
    EXPECT_EQ(g.gid, 4u);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&font, &g, 0x420, 0)); // in the range, not in the list
    ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, 'x', 0));
    EXPECT_EQ(g.resolved_font, &fallback);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g)[0], 0x90);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&font, &g, 'B', 0));
    EXPECT_EQ(g.adv_w, 0);
}

TEST(LvFont, LettersStandOnTheBaseLineAndAdvance) {
    Canvas c(8, 5);
    lv_draw_letter_dsc_t d = {&font, lv_color_white(), LV_OPA_COVER};
    lv_point_t pen = {1, 0};
    pen.x += lv_draw_letter(&c.layer, &d, &pen, 'A');
    EXPECT_EQ(pen.x, 5);
    pen.x += lv_draw_letter(&c.layer, &d, &pen, 'j');
    EXPECT_EQ(pen.x, 8);
    EXPECT_EQ(lv_draw_letter(&c.layer, &d, &pen, 'B'), 0);
    // 'A': top = 0 + (5 - 1) - 0 - 3 = 1, rows 1..3 from column 1. 'j': ofs_y -1, top =
    // 4 + 1 - 4 = 1, rows 1..4 from column 5, its last row in the descent.
    // clang-format off
    EXPECT_EQ(c.px, c.picture({"........",
                               "..#...#.",
                               ".#.#....",
                               ".###..#.",
                               ".....##."}, 255));
    // clang-format on
}

TEST(LvFont, LettersBlendAtTheirOpacityAndAreClipped) {
    Canvas c(3, 5);
    c.layer.clip_area = {0, 0, 2, 2}; // rows 3 and 4 cut away
    lv_draw_letter_dsc_t d = {&font, lv_color_white(), LV_OPA_20};
    lv_point_t pen = {-1, 0}; // the first column outside the canvas
    lv_draw_letter(&c.layer, &d, &pen, 'A');
    // White at 51 over black: 255 * 51 >> 8 = 50.
    EXPECT_EQ(c.px, c.picture({"...", "#..", ".#.", "...", "..."}, 50));
}

// Deeper glyphs: a 4 x 1 glyph of the values 0, 1, 2, 3 at 2 bpp (0x1B), at 4 bpp (0x01 0x23) and
// a 2 x 1 one of 0x40, 0xFF at 8 bpp. A value v of b bits is the opacity v * 255 / (2^b - 1).
const uint8_t deep_bits[] = {0x1B, 0x01, 0x23, 0x40, 0xFF};
const lv_font_fmt_txt_glyph_dsc_t deep_glyph_2[] = {{0, 0, 0, 0, 0, 0}, {0, 80, 4, 1, 0, 0}};
const lv_font_fmt_txt_glyph_dsc_t deep_glyph_4[] = {{0, 0, 0, 0, 0, 0}, {1, 80, 4, 1, 0, 0}};
const lv_font_fmt_txt_glyph_dsc_t deep_glyph_8[] = {{0, 0, 0, 0, 0, 0}, {3, 48, 2, 1, 0, 0}};
const lv_font_fmt_txt_cmap_t deep_cmap[] = {
    {'o', 1, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, nullptr}};

std::vector<uint8_t>
draw_deep(const lv_font_fmt_txt_glyph_dsc_t* glyphs, uint8_t bpp, lv_opa_t opa) {
    const lv_font_fmt_txt_dsc_t dsc = {deep_bits, glyphs, 2, deep_cmap, 1, bpp, nullptr, 0, 0};
    const lv_font_t f = {
        lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 1, 0, &dsc, nullptr, nullptr};
    Canvas c(4, 1);
    lv_draw_letter_dsc_t d = {&f, lv_color_white(), opa};
    lv_point_t pen = {0, 0};
    lv_draw_letter(&c.layer, &d, &pen, 'o');
    return c.px;
}

TEST(LvFont, DeeperGlyphsBlendEachPixelAtItsOwnOpacity) {
    // White over black at opacity a: 255 * a >> 8, a >= 253 the colour itself.
    // 2 bpp: 0, 85, 170, 255 -> 0, 84, 169, 255.
    EXPECT_EQ(draw_deep(deep_glyph_2, 2, LV_OPA_COVER), (std::vector<uint8_t>{0, 84, 169, 255}));
    // 4 bpp 0, 1, 2, 3: 0, 17, 34, 51 -> 0, 16, 33, 50.
    EXPECT_EQ(draw_deep(deep_glyph_4, 4, LV_OPA_COVER), (std::vector<uint8_t>{0, 16, 33, 50}));
    // 8 bpp: 64 -> 63, 255 -> 255.
    EXPECT_EQ(draw_deep(deep_glyph_8, 8, LV_OPA_COVER), (std::vector<uint8_t>{63, 255, 0, 0}));
    // At letter opacity 128 the pixel opacities 85, 170, 255 become 42, 85, 128: 41, 84, 127.
    EXPECT_EQ(draw_deep(deep_glyph_2, 2, 128), (std::vector<uint8_t>{0, 41, 84, 127}));
}

} // namespace
