// Labels: content size from the font, "\n" lines, inherited text styles, UTF-8 and a golden frame.
#include "lvgl_fixture.h"

#include <string>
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

// ---- wrapping, alignment and the circular scroll ----

// The blocks of above with a space: 'a' 2 x 3 (advance 3), 'b' 3 x 3 (advance 4), ' ' no box
// (advance 2). Line height 5, base line 1.
const uint8_t spaced_bits[] = {0xFC, 0xFF, 0x80};
const lv_font_fmt_txt_glyph_dsc_t spaced_glyphs[] = {
    {0, 0, 0, 0, 0, 0}, {0, 48, 2, 3, 0, 0}, {1, 64, 3, 3, 0, 0}, {0, 32, 0, 0, 0, 0}};
const lv_font_fmt_txt_cmap_t spaced_cmaps[] = {
    {'a', 2, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {' ', 1, 3, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t spaced_dsc = {spaced_bits, spaced_glyphs, 4, spaced_cmaps, 2, 1};
const lv_font_t spaced = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 5, 1, &spaced_dsc, nullptr, nullptr};

class LvLabelWrap : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        display.create(16, 12, LV_COLOR_FORMAT_L8);
        lv_obj_set_style_text_font(display.screen(), &spaced, LV_PART_MAIN);
        lv_obj_set_style_text_color(display.screen(), lv_color_white(), LV_PART_MAIN);
    }
    TestDisplay display;
};

TEST_F(LvLabelWrap, FixedWidthBreaksAtSpacesAndLongWordsBetweenLetters) {
    struct Case {
        const char* text;
        int32_t width; // 0: content-sized
        int32_t lines;
        int32_t content_w; // the label's width when content-sized
    } cases[] = {
        {"ab ab", 10, 2, 0},    // 7 + 2 + 3 > 10: the second word moves down
        {"a a", 10, 1, 0},      // 3 + 2 + 3 = 8 fits
        {"ab", 7, 1, 0},        // 3 + 4 fills the line exactly
        {"bbbb", 10, 2, 0},     // one word: 4 + 4, the third letter crosses
        {"a bbbbbb", 10, 4, 0}, // "a", then the word by letters: bb, bb, bb
        {"ab\nab", 10, 2, 0},   // "\n" always breaks
        {"ab", 2, 2, 0},        // not even 'a' fits: one letter per line
        {"a   a", 7, 2, 0},     // 3 + 2 + 2 fits, the third space crosses: dropped
        {"ab ab ab", 0, 1, 25}, // content-sized: 7 + 2 + 7 + 2 + 7, no wrapping
    };
    lv_obj_t* l = lv_label_create(display.screen());
    for (const Case& c : cases) {
        lv_obj_set_width(l, c.width ? c.width : LV_SIZE_CONTENT);
        lv_label_set_text(l, c.text);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), 5 * c.lines) << c.text << " in " << c.width;
        if (!c.width) {
            EXPECT_EQ(lv_obj_get_width(l), c.content_w) << c.text;
        }
    }
}

TEST_F(LvLabelWrap, GrownAndPercentageWidthsWrapToo) {
    lv_obj_t* row = lv_obj_create(display.screen());
    lv_obj_set_size(row, 16, 12);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* fixed = lv_obj_create(row);
    lv_obj_set_size(fixed, 6, 5);
    lv_obj_t* grown = lv_label_create(row);
    lv_label_set_text(grown, "ab ab");
    lv_obj_set_flex_grow(grown, 1);
    lv_obj_t* half = lv_label_create(display.screen());
    lv_obj_set_width(half, lv_pct(62)); // 16 * 62 / 100 = 9
    lv_label_set_text(half, "ab ab");
    lv_obj_update_layout(row);
    EXPECT_EQ(lv_obj_get_width(grown), 10); // 16 - 6
    EXPECT_EQ(lv_obj_get_height(grown), 10);
    EXPECT_EQ(lv_obj_get_width(half), 9);
    EXPECT_EQ(lv_obj_get_height(half), 10);
}

TEST_F(LvLabelWrap, TwoWrappedLinesGolden) {
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_pos(l, 1, 1);
    lv_obj_set_width(l, 10);
    lv_label_set_text(l, "ab ab");
    lv_refr_now(display.disp);
    // Line one from (1, 1): 'a' columns 1..2, 'b' 4..6 (advance 3), rows 2..4. The space is
    // dropped at the break; line two 5 lower, rows 7..9, the same columns.
    vela_picture::Picture want(16, 12, 1);
    auto fill = [&](int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                want.at(x, y)[0] = 255;
    };
    fill(1, 2, 2, 4);
    fill(4, 2, 6, 4);
    fill(1, 7, 2, 9);
    fill(4, 7, 6, 9);
    expect_golden("label_wrapped", want, display.picture());
}

TEST_F(LvLabelWrap, RightAlignedLinesGolden) {
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_pos(l, 1, 1);
    lv_obj_set_width(l, 14);
    lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_RIGHT, LV_PART_MAIN);
    lv_label_set_text(l, "ab\na");
    lv_refr_now(display.disp);
    // Content 14 wide from x 1. "ab" is 7 wide: from 1 + 7 = 8, 'a' 8..9, 'b' 11..13, rows
    // 2..4. "a" is 3 wide: from 1 + 11 = 12, 'a' 12..13, rows 7..9.
    vela_picture::Picture want(16, 12, 1);
    auto fill = [&](int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                want.at(x, y)[0] = 255;
    };
    fill(8, 2, 9, 4);
    fill(11, 2, 13, 4);
    fill(12, 7, 13, 9);
    expect_golden("label_right_aligned", want, display.picture());
}

TEST_F(LvLabelWrap, CentredLinesSplitTheSpareColumnsTowardTheLeft) {
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_width(l, 16);
    lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    lv_label_set_text(l, "a");
    lv_refr_now(display.disp);
    // (16 - 3) / 2 = 6: 'a' columns 6..7, rows 1..3.
    vela_picture::Picture got = display.picture();
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(got.at(x, 2)[0], x == 6 || x == 7 ? 255 : 0) << x;
}

TEST_F(LvLabelWrap, CircularScrollFollowsTheStyleAnimation) {
    lv_anim_t tmpl;
    lv_anim_init(&tmpl);
    lv_anim_set_delay(&tmpl, 100);
    lv_anim_set_repeat_delay(&tmpl, 0);
    lv_anim_set_repeat_count(&tmpl, LV_ANIM_REPEAT_INFINITE);
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_width(l, 6);
    lv_obj_set_style_anim(l, &tmpl, LV_PART_MAIN);
    lv_obj_set_style_anim_duration(l, 20, LV_PART_MAIN); // 20 px/s
    lv_label_set_text(l, "abab");                        // 14 wide
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    auto* label = reinterpret_cast<lv_label_t*>(l);
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_height(l), 5) << "one line, not wrapped";
    // Distance 14 + three spaces of 2 = 20 px, 1000 ms at 20 px/s, after a 100 ms delay.
    advance(100);
    EXPECT_EQ(label->offset_x, 0);
    advance(500);
    EXPECT_EQ(label->offset_x, -10);
    advance(500); // the end (-20) wraps to the start again
    advance(250);
    EXPECT_EQ(label->offset_x, -5);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    lv_label_set_text(l, "ab"); // 7 wide: still too wide
    EXPECT_EQ(lv_anim_count_running(), 1u);
    lv_label_set_text(l, "a"); // fits: no scroll
    EXPECT_EQ(lv_anim_count_running(), 0u);
    EXPECT_EQ(label->offset_x, 0);
}

TEST_F(LvLabelWrap, ScrollingLineDrawnTwiceInsideTheLabel) {
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_pos(l, 2, 0);
    lv_obj_set_width(l, 8);
    lv_obj_set_style_anim_duration(l, 18, LV_PART_MAIN); // 18 px/s
    lv_label_set_text(l, "bbb");                         // 12 wide, period 12 + 6 = 18
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_refr_now(display.disp);
    advance(500); // half of 1000 ms: offset -9
    lv_refr_now(display.disp);
    // Copies at 2 - 9 = -7 and -7 + 18 = 11: letters at -7, -3 and 1 (box 1..3), and 11, 15;
    // clipped to the label's columns 2..9 only the 'b' at 1 shows, in columns 2..3.
    vela_picture::Picture got = display.picture();
    std::string row;
    for (int x = 0; x < 16; x++)
        row += got.at(x, 2)[0] ? '#' : '.';
    EXPECT_EQ(row, "..##............") << reinterpret_cast<lv_label_t*>(l)->offset_x;
}

} // namespace
