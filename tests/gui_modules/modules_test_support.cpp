/*
 * Gives the module tests a tiny fixed font and ways to observe the GUI. A test places widgets
 * under a Main root, then either reads their corners with box_of or waits in next_front_frame and
 * takes the newest frame as a picture. Waiting needs the GUI lock held on entry, since it is
 * released and retaken.
 */
#include "modules_test_support.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

namespace modules_test {

namespace {

const uint8_t bits[] = {0xFC, 0xFF, 0x80};
// Advances are in sixteenths of a pixel: 48 is 3. Glyph 0 is the one LVGL reserves.
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {0, 0, 0, 0, 0, 0}, {0, 32, 0, 0, 0, 0}, {0, 48, 2, 3, 0, 0}, {1, 64, 3, 3, 0, 0}};
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {' ', 1, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {'a', 2, 2, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t dsc = {bits, glyphs, 4, cmaps, 2, 1};

} // namespace

const lv_font_t block_font = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 5, 1, &dsc, nullptr, nullptr};

Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

void next_front_frame(Gui* gui) {
    // Counted before the unlock, so a frame handed over right after it is not missed.
    const size_t before = gui_test::front_frames().size();
    gui_unlock(gui);
    for (int i = 0; i < 1000 && gui_test::front_frames().size() == before; i++)
        vela_delay_ms(1);
    gui_lock(gui);
    EXPECT_GT(gui_test::front_frames().size(), before) << "no front frame within 1 s";
}

vela_picture::Picture last_front_picture() {
    const gui_test::Frame& f = gui_test::front_frames().back();
    return vela_picture::from_bgr888(f.data(), gui_test::kFrontWidth, gui_test::kFrontHeight);
}

Box box_of(lv_obj_t* obj) {
    // Runs any pending layout first; otherwise the coordinates could be stale. Corners are
    // inclusive: 7 wide from 0 ends at 6.
    lv_obj_update_layout(obj);
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return {a.x1, a.y1, a.x2, a.y2};
}

Box box_of(Widget* widget) {
    return box_of(&widget->base);
}

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

} // namespace modules_test
