// Front display frames (72 x 16, RGB888) with modules in them, each pixel worked out here from
// the toolkit's drawing rules (platform/lvgl/README.md) and the front theme's colours: a
// progress bar, labels under an overlap fader, and the load-error picture of an image.
#include "modules_test_support.h"

#include <core/record.h>
#include <storage.h>

#include <gtest/gtest.h>

using gui_test::boot_gui;
using namespace modules_test;
using vela_picture::Picture;

namespace {

Picture black_front() {
    return Picture(gui_test::kFrontWidth, gui_test::kFrontHeight, 3);
}

void put(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = p.at(x, y);
    px[0] = r;
    px[1] = g;
    px[2] = b;
}

Widget* holder_at(Widget* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    Widget* holder = widget_alloc(parent);
    widget_set_width(holder, w);
    widget_set_height(holder, h);
    lv_obj_set_pos(&holder->base, x, y);
    return holder;
}

TEST(ModuleFrames, ProgressBarAtHalf) {
    Picture frame;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        ProgressBar* p =
            progress_bar_alloc(holder_at(main_root(gui, GuiDisplayIdFront), 3, 5, 20, 4));
        progress_bar_set_value(p, 50);
        next_front_frame(gui);
        frame = last_front_picture();
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // Track 0x333333 over 20 x 4 at (3, 5); the fill the first 10 columns, its gradient from
    // 0x104224 to 0x16A34A: channel c0 + (c1 - c0) * i / 9 at column i.
    Picture want = black_front();
    for (int y = 5; y <= 8; y++) {
        for (int x = 3; x <= 22; x++)
            put(want, x, y, 0x33, 0x33, 0x33);
        for (int i = 0; i < 10; i++)
            put(want,
                3 + i,
                y,
                uint8_t(0x10 + (0x16 - 0x10) * i / 9),
                uint8_t(0x42 + (0xA3 - 0x42) * i / 9),
                uint8_t(0x24 + (0x4A - 0x24) * i / 9));
    }
    // Spot values: column 0 is the first colour, column 9 the second, column 5 in between.
    EXPECT_EQ(want.at(3, 5)[1], 0x42);
    EXPECT_EQ(want.at(12, 5)[1], 0xA3);
    EXPECT_EQ(want.at(8, 5)[0], 19); // 16 + 6 * 5 / 9
    auto c = vela_picture::compare(want, frame);
    EXPECT_TRUE(c.equal) << c.message;
}

TEST(ModuleFrames, LabelsUnderAFaderLeftOfThePercentLabel) {
    Picture frame;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Widget* holder = holder_at(main_root(gui, GuiDisplayIdFront), 2, 3, 20, 5);
        lv_obj_set_style_text_font(&holder->base, &block_font, LV_PART_MAIN);
        Label* title = label_alloc(holder);
        label_set_text(title, "bbbb");
        Label* percent = label_alloc(holder);
        label_set_text(percent, "a");
        widget_set_align(label_get_base(percent), AlignRightMid);
        OverlapFader* fader = overlap_fader_alloc(holder);
        widget_set_width(overlap_fader_get_base(fader), 6);
        overlap_fader_align_to(fader, label_get_base(percent), OverlapFaderSideLeft);
        next_front_frame(gui);
        frame = last_front_picture();
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // Labels are white (the theme). "bbbb" from (2, 3): glyphs 3 x 3 every 4 columns from x 2,
    // rows 4..6. "a" right-aligned: x 2 + 20 - 3 = 19, its glyph 2 x 3 at columns 19..20.
    Picture want = black_front();
    for (int y = 4; y <= 6; y++) {
        for (int pen = 2; pen <= 14; pen += 4)
            for (int x = pen; x < pen + 3; x++)
                put(want, x, y, 255, 255, 255);
        put(want, 19, y, 255, 255, 255);
        put(want, 20, y, 255, 255, 255);
    }
    // The fader: columns 13..18 (left of "a"), black at opacity 255 * i / 5 = 0, 51, 102, ...
    // Over white, (255 * (255 - opa)) >> 8: 203 at 51, 152 at 102, 101 at 153; black stays.
    const uint8_t faded[] = {255, 203, 152, 101};
    for (int y = 4; y <= 6; y++)
        for (int i = 1; i <= 3; i++)
            put(want, 13 + i, y, faded[i], faded[i], faded[i]);
    auto c = vela_picture::compare(want, frame);
    EXPECT_TRUE(c.equal) << c.message;
}

TEST(ModuleFrames, TextColourIsRedGreenBlueAndItsOpacity) {
    Picture frame;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Widget* holder = holder_at(main_root(gui, GuiDisplayIdFront), 0, 0, 10, 5);
        lv_obj_set_style_text_font(&holder->base, &block_font, LV_PART_MAIN);
        Label* l = label_alloc(holder);
        label_set_text(l, "a");
        Color c;
        c.b = 0x11;
        c.g = 0x22;
        c.r = 0x33;
        c.a = 128;
        label_set_text_color(l, c);
        next_front_frame(gui);
        frame = last_front_picture();
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // 'a' 2 x 3 at rows 1..3 over black at opacity 128: (v * 128) >> 8 per channel.
    Picture want = black_front();
    for (int y = 1; y <= 3; y++)
        for (int x = 0; x <= 1; x++)
            put(want, x, y, 0x19, 0x11, 0x08);
    auto cmp = vela_picture::compare(want, frame);
    EXPECT_TRUE(cmp.equal) << cmp.message;
}

// The load-error picture: the outline of 9 x 9 and both diagonals, magenta.
void put_load_error(Picture& p, int x0, int y0) {
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++)
            if (x == 0 || y == 0 || x == 8 || y == 8 || x == y || x + y == 8)
                put(p, x0 + x, y0 + y, 255, 0, 255);
}

// Three pixels, stored blue, green, red.
const uint8_t three_px[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
const lv_image_dsc_t three_dsc = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_RGB888, 0, 3, 1, 9, 0}, 9, three_px, nullptr};

TEST(ModuleFrames, AMissingImageShowsTheLoadErrorPictureUntilAGoodSourceReplacesIt) {
    Picture missing_frame, replaced_frame;
    bool missing_shown = true, replaced_shown = false;
    Box missing_box, replaced_box;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Image* image = image_alloc(holder_at(main_root(gui, GuiDisplayIdFront), 30, 2, 20, 12));
        missing_shown = image_set_source(image, "/ext/apps_assets/shared/images/none.image");
        missing_box = box_of(image_get_base(image));
        next_front_frame(gui);
        missing_frame = last_front_picture();
        replaced_shown = image_set_source(image, reinterpret_cast<const char*>(&three_dsc));
        replaced_box = box_of(image_get_base(image));
        next_front_frame(gui);
        replaced_frame = last_front_picture();
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_FALSE(missing_shown);
    EXPECT_EQ(missing_box, (Box{30, 2, 38, 10}));
    Picture want = black_front();
    put_load_error(want, 30, 2);
    auto c = vela_picture::compare(want, missing_frame);
    EXPECT_TRUE(c.equal) << c.message;

    EXPECT_TRUE(replaced_shown);
    EXPECT_EQ(replaced_box, (Box{30, 2, 32, 2}));
    Picture want_replaced = black_front();
    put(want_replaced, 30, 2, 0x30, 0x20, 0x10);
    put(want_replaced, 31, 2, 0x60, 0x50, 0x40);
    put(want_replaced, 32, 2, 0x90, 0x80, 0x70);
    c = vela_picture::compare(want_replaced, replaced_frame);
    EXPECT_TRUE(c.equal) << c.message;
}

TEST(ModuleFrames, AnImageFileOnTheCardIsShown) {
    // 12 header bytes (magic 0x19, RGB888, no flags, 1 x 2, stride 3), then blue, green, red.
    const uint8_t file[] = {
        0x19, 0x0F, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3};
    const std::string image = storage_test::make_card();
    Picture frame;
    bool shown = false;
    auto r = boot_gui(
        [&](Gui* gui) {
            Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/dot.image", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            ASSERT_EQ(storage_file_write(f, file, sizeof file), sizeof file);
            storage_file_close(f);
            storage_file_free(f);
            vela_record_close(RECORD_STORAGE);
            gui_lock(gui);
            Image* img = image_alloc(holder_at(main_root(gui, GuiDisplayIdFront), 70, 14, 2, 2));
            shown = image_set_source(img, "/ext/dot.image");
            next_front_frame(gui);
            frame = last_front_picture();
            gui_unlock(gui);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(shown);
    Picture want = black_front();
    put(want, 70, 14, 0x03, 0x02, 0x01);
    put(want, 70, 15, 0xA3, 0xA2, 0xA1);
    auto c = vela_picture::compare(want, frame);
    EXPECT_TRUE(c.equal) << c.message;
}

} // namespace
