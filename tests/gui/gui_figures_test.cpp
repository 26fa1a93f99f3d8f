// Figures of the GUI on the simulated device under the cost model: a whole back frame and a
// whole front frame of an install-like screen rendered, one label changed (pixels redrawn and
// device time), and the heap the GUI takes from start-up to its published record. Prints them;
// requires each frame to fit well inside the toolkit's 33 ms refresh period and a label change
// to redraw only the label.
#include "gui_harness.h"

#include <vela_hal_cpu.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A font whose every printable ASCII letter is a full 4 x 6 box, advance 5: text costs what a
// real 1-bit font of that size costs per glyph.
const uint8_t box_bits[] = {0xFF, 0xFF, 0xFF}; // 24 bits
lv_font_fmt_txt_glyph_dsc_t box_glyphs[96];
const lv_font_fmt_txt_cmap_t box_cmaps[] = {
    {0x20, 95, 1, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t box_dsc = {box_bits, box_glyphs, 96, box_cmaps, 1, 1};
const lv_font_t box_font = {
    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, 9, 2, &box_dsc, nullptr, nullptr};

void init_font() {
    box_glyphs[0] = {0, 0, 0, 0, 0, 0};
    for (int i = 1; i < 96; i++)
        box_glyphs[i] = {0, 5 * 16, 4, 6, 0, 0};
}

lv_obj_t* rect(
    lv_obj_t* parent,
    int32_t x,
    int32_t y,
    int32_t w,
    int32_t h,
    uint32_t color,
    lv_opa_t opa,
    int32_t radius) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(o, opa, LV_PART_MAIN);
    lv_obj_set_style_radius(o, radius, LV_PART_MAIN);
    return o;
}

lv_obj_t* label(lv_obj_t* parent, int32_t x, int32_t y, const char* text, uint32_t color) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_pos(l, x, y);
    lv_obj_set_style_text_font(l, &box_font, LV_PART_MAIN);
    lv_obj_set_style_text_color(l, lv_color_hex(color), LV_PART_MAIN);
    lv_label_set_text(l, text);
    return l;
}

double us_of(uint32_t cycles) {
    return double(cycles) / vela_hal_cpu_get_cycles_per_us();
}

// Device time of one refresh of the display with whatever it has invalidated.
double refresh_us(lv_display_t* d) {
    const uint32_t t0 = vela_hal_cpu_get_cycle_count();
    lv_refr_now(d);
    return us_of(vela_hal_cpu_get_cycle_count() - t0);
}

size_t bytes_changed(const gui_test::Frame& a, const gui_test::Frame& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += a[i] != b[i];
    return n;
}

TEST(GuiFigures, FramesLabelChangeAndHeap) {
    init_font();
    double back_us = 0, front_us = 0, label_us = 0;
    size_t label_bytes = 0, label_area = 0, heap_used = 0;
    auto r = gui_test::boot_gui([&](Gui* gui) {
        heap_used = gui_test::heap_taken_by_start();
        gui_lock(gui);
        lv_obj_t* bm = &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), 1)->base;
        lv_obj_t* fm = &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), 0)->base;
        label(bm, 2, 10, "Installing update", 0xFFFFFF);
        label(bm, 120, 10, "37%", 0xFFFFFF);
        rect(bm, 2, 40, 144, 6, 0xFFFFFF, LV_OPA_20, 3);
        rect(bm, 2, 40, 53, 6, 0xFFFFFF, LV_OPA_COVER, 3);
        label(bm, 20, 60, "Writing flash", 0x888888);
        label(fm, 0, 0, "Installing", 0xFFFFFF);
        lv_obj_t* percent = label(fm, 55, 0, "37%", 0xFFFFFF);
        rect(fm, 0, 11, 72, 4, 0x333333, LV_OPA_COVER, 0);
        lv_obj_t* fill = rect(fm, 0, 11, 26, 4, 0x104224, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_grad_color(fill, lv_color_hex(0x16A34A), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, LV_PART_MAIN);
        lv_display_t* bd = gui->displays[GuiDisplayIdBack].lv_display;
        lv_display_t* fd = gui->displays[GuiDisplayIdFront].lv_display;
        lv_obj_update_layout(bm);
        lv_obj_update_layout(fm);
        lv_obj_invalidate(lv_display_get_screen_active(bd));
        back_us = refresh_us(bd);
        lv_obj_invalidate(lv_display_get_screen_active(fd));
        front_us = refresh_us(fd);
        const gui_test::Frame before = gui_test::front_frames().back();
        lv_area_t old_area;
        lv_obj_get_coords(percent, &old_area);
        lv_label_set_text(percent, "38%");
        label_us = refresh_us(fd);
        label_area = lv_area_get_size(&old_area);
        label_bytes = bytes_changed(before, gui_test::front_frames().back());
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    std::printf(
        "GUI: back frame 160x80 L8 %.0f us, front frame 72x16 RGB888 %.0f us; one label "
        "changed: %zu pixels redrawn, %zu bytes differ, %.0f us; heap taken by the GUI at "
        "start %zu B (its 8192 B stack and the 4096 B of swdraw included)\n",
        back_us,
        front_us,
        label_area,
        label_bytes,
        label_us,
        heap_used);
    EXPECT_GT(back_us, 0.0);
    EXPECT_LT(back_us, 33000.0);
    EXPECT_LT(front_us, 33000.0);
    EXPECT_EQ(label_area, 15u * 9u) << "the label is three letters of advance 5, one line of 9";
    EXPECT_LT(label_us, front_us);
    // "37%" and "38%" are the same boxes in this font: no byte changes, the area is redrawn.
    EXPECT_EQ(label_bytes, 0u);
    EXPECT_GT(heap_used, 8192u + 4096u + 3456u + 12800u);
}

} // namespace
