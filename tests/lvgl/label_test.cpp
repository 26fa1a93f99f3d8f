// Labels: content size from the font, "\n" lines, inherited text styles, UTF-8 and a golden frame.
#include "lvgl_fixture.h"

#include <vector>

using namespace lvgl_test;

namespace {

// A block font: every glyph a full box. 'a' 2 x 3 (advance 3), 'b' 3 x 3 (advance 4), U+0436
// (2 bytes in UTF-8) 1 x 3 (advance 2). Line height 5, base line 1: boxes on rows 1..3.
const uint8_t bits[] = {0xFC, 0xFF, 0x80, 0xE0};
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {0, 0, 0, 0, 0, 0}, {0, 48, 2, 3, 0, 0}, {1, 64, 3, 3, 0, 0}, {3, 32, 1, 3, 0, 0}};
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {'a', 2, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {0x436, 1, 3, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t dsc = {bits, glyphs, 4, cmaps, 2, 1};
const lv_font_t blocks = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 5, 1, &dsc, nullptr, nullptr};

class LvLabel : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        display.create(16, 12, LV_COLOR_FORMAT_L8);
        lv_obj_set_style_text_font(display.screen(), &blocks, LV_PART_MAIN);
        lv_obj_set_style_text_color(display.screen(), lv_color_white(), LV_PART_MAIN);
    }
    TestDisplay display;
};

TEST_F(LvLabel, ContentSizeIsTheWidestLineByTheLineCount) {
    lv_obj_t* l = lv_label_create(display.screen());
    struct Case {
        const char* text;
        int32_t w, h;
    } cases[] = {
        {"ab", 7, 5},        // 3 + 4
        {"a\nbb", 8, 10},    // widest line 4 + 4, two lines of 5
        {"ab\n", 7, 10},     // a final "\n" opens an empty line
        {"", 0, 5},          // one empty line
        {"a\xD0\xB6", 5, 5}, // U+0436 is two bytes: 3 + 2
        {"a\xD0", 3, 5},     // a cut sequence is a letter the font lacks
        {"\xFF\xFE"
         "a",
         3,
         5}, // so are bytes that start none
    };
    for (const Case& c : cases) {
        lv_label_set_text(l, c.text);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), c.w) << c.text;
        EXPECT_EQ(lv_obj_get_height(l), c.h) << c.text;
    }
}

TEST_F(LvLabel, TextIsCopiedOrUsedInPlace) {
    lv_obj_t* l = lv_label_create(display.screen());
    EXPECT_STREQ(lv_label_get_text(l), "Text");
    char buf[] = "ab";
    lv_label_set_text(l, buf);
    buf[0] = 'b';
    EXPECT_STREQ(lv_label_get_text(l), "ab");
    lv_label_set_text_static(l, buf);
    EXPECT_EQ(lv_label_get_text(l), buf);
    lv_label_set_text(l, lv_label_get_text(l)); // its own text: kept
    EXPECT_EQ(lv_label_get_text(l), buf);
    lv_label_set_text(l, "a");
    EXPECT_STREQ(lv_label_get_text(l), "a");
    lv_obj_delete(l);
}

TEST_F(LvLabel, TwoLinesInTheInheritedColourOnTheirBaseLines) {
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_pos(l, 2, 1);
    lv_obj_set_style_text_color(l, lv_color_hex(0x808080), LV_PART_MAIN); // L8 128
    lv_label_set_text(
        l,
        "ab\n\xD0\xB6"
        "a");
    lv_obj_t* plain = lv_label_create(display.screen());
    lv_label_set_text(plain, "b");
    lv_obj_align(plain, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    lv_refr_now(display.disp);

    // First line from (2, 1): 'a' columns 2..3 and 'b' 5..7 (after an advance of 3), rows
    // 1 + 1 .. 1 + 3. Second line 5 lower: U+0436 column 2, 'a' 4..5, rows 7..9, grey.
    // The plain label inherits white from the screen: 'b' is 4 x 5, bottom right of 16 x 12:
    // at (12, 7); its box columns 12..14, rows 8..10.
    vela_picture::Picture want(16, 12, 1);
    auto fill = [&](int x1, int y1, int x2, int y2, uint8_t v) {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                want.at(x, y)[0] = v;
    };
    fill(2, 2, 3, 4, 128);
    fill(5, 2, 7, 4, 128);
    fill(2, 7, 2, 9, 128);
    fill(4, 7, 5, 9, 128);
    fill(12, 8, 14, 10, 255);
    expect_golden("label_two_lines", want, display.picture());
}

} // namespace
