// Figures of an install-like screen built from the modules on both displays with the built-in
// fonts: device time to build it, to apply one progress report and redraw, the heap it holds;
// and that six screens built and freed in turn leave the heap where two did (after a first
// screen has let the toolkit size its own lists). Prints them.
#include "modules_test_support.h"

#include <core/memmgr_heap.h>
#include <vela_hal_cpu.h>

#include <gtest/gtest.h>

#include <cstdio>

using gui_test::boot_gui;
using namespace modules_test;

namespace {

// These paths give the built-in fonts, so the test boots without a card image. The front display
// uses the smallest; the back uses the other two.
const char* const kSmall = "/ext/apps_assets/shared/fonts/mira_regular_5.font";
const char* const kDetail = "/ext/apps_assets/shared/fonts/mira_regular_7.font";
const char* const kLarge = "/ext/apps_assets/shared/fonts/mira_regular_9.font";

// Holds only what is needed after build(): the two layouts, through which a screen is freed, and
// the widgets that report() changes. The title labels, the icon and the inner boxes are children
// of the layouts and go with them, so no handle to them is kept.
struct Screen {
    FlexLayout* front_layout;
    Label* front_percent;
    OverlapFader* front_fader;
    ProgressBar* front_bar;
    FlexLayout* back_layout;
    Label* back_percent;
    ProgressBar* back_bar;
    Label* back_detail;
};

Label* label_in(Widget* parent, const char* text, const char* font) {
    Label* l = label_alloc(parent);
    label_set_text(l, text);
    label_set_font(l, font);
    return l;
}

// Builds one screen under two parents that outlive it, so it can be called again on the same
// parents once both layouts are freed. Nothing is placed yet on return: positions and sizes settle
// at the next layout update or refresh.
Screen build(Widget* front, Widget* back) {
    Screen s;
    s.front_layout = flex_layout_alloc(front, FlexLayoutTypeColumn);
    flex_layout_set_spacing(s.front_layout, 1);
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(s.front_layout), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 9);
    Label* title = label_in(flex_layout_get_base(row), "Installing update", kSmall);
    // The title takes the width the row has left, which pushes the percent label to the right end.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    s.front_percent = label_in(flex_layout_get_base(row), "0%", kSmall);
    s.front_fader = overlap_fader_alloc(flex_layout_get_base(row));
    // The fader hangs on the left edge of the percent label, so the end of a long title fades out
    // before the number. That edge moves with the text, which is why report() aligns it again.
    overlap_fader_align_to(s.front_fader, label_get_base(s.front_percent), OverlapFaderSideLeft);
    widget_set_width(overlap_fader_get_base(s.front_fader), 10);
    s.front_bar = progress_bar_alloc(flex_layout_get_base(s.front_layout));
    widget_set_height(progress_bar_get_base(s.front_bar), 4);

    s.back_layout = flex_layout_alloc(back, FlexLayoutTypeColumn);
    flex_layout_set_align(
        s.back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    widget_set_padding(flex_layout_get_base(s.back_layout), 2, 2, 0, 0);
    FlexBox* head = flex_box_alloc(flex_layout_get_base(s.back_layout));
    flex_box_set_flow(head, FlexBoxFlowRow);
    flex_box_set_align(head, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(head, 4);
    widget_set_margin(flex_box_get_base(head), 0, 0, 0, 7);
    Image* icon = image_alloc(flex_box_get_base(head));
    // The source here is the address of an image descriptor in memory passed through the path
    // parameter, hence the cast; the icon needs no file.
    image_set_source(icon, reinterpret_cast<const char*>(&gui_load_error_image));
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    label_in(flex_box_get_base(head), "Installing update", kLarge);
    s.back_percent = label_in(flex_box_get_base(head), "0%", kLarge);
    // Taken out of the box's flow first, otherwise the flow would place it right after the title;
    // the alignment then pins it to the right edge, halfway up.
    widget_set_ignore_layout(label_get_base(s.back_percent), true);
    widget_set_align(label_get_base(s.back_percent), AlignRightMid);
    s.back_bar = progress_bar_alloc(flex_layout_get_base(s.back_layout));
    widget_set_height(progress_bar_get_base(s.back_bar), 6);
    widget_set_margin(progress_bar_get_base(s.back_bar), 0, 0, 0, 15);
    FlexBox* foot = flex_box_alloc(flex_layout_get_base(s.back_layout));
    flex_box_set_flow(foot, FlexBoxFlowRow);
    flex_box_set_align(foot, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(foot, 3);
    widget_set_padding(flex_box_get_base(foot), 0, 0, 0, 8);
    s.back_detail = label_in(flex_box_get_base(foot), "", kDetail);
    Color grey;
    grey.b = grey.g = grey.r = 0x88;
    grey.a = 255;
    label_set_text_color(s.back_detail, grey);
    return s;
}

// Applies one progress report to both displays. It only changes the widgets; the caller redraws.
// The value goes to the labels and bars as given, without clamping.
void report(Screen& s, unsigned percent, const char* status) {
    label_set_text_fmt(s.front_percent, "%u%%", percent);
    label_set_text_fmt(s.back_percent, "%u%%", percent);
    progress_bar_set_value(s.front_bar, int32_t(percent));
    progress_bar_set_value(s.back_bar, int32_t(percent));
    label_set_text(s.back_detail, status);
    // Comes after the new percent text: going from "1%" to "37%" widens the label and shifts its
    // left edge, and the fader would otherwise stay at the old place.
    overlap_fader_realign(s.front_fader);
}

// The unsigned difference stays right when the cycle counter wraps once: from 0xFFFFFFF0 to 0x10
// it gives 0x20, 32 cycles. It holds for spans shorter than one full turn of the counter.
double us_since(uint32_t t0) {
    return double(vela_hal_cpu_get_cycle_count() - t0) / vela_hal_cpu_get_cycles_per_us();
}

TEST(ModuleFigures, InstallScreenBuildReportAndHeap) {
    double build_us = 0, report_us = 0;
    size_t held = 0;
    // Heap missing against free_before after each freed screen: entry 0 for the measured screen, 1
    // to 5 for the loop. Signed, because a later level may also lie below the baseline.
    ptrdiff_t levels[6] = {};
    auto r = boot_gui([&](Gui* gui) {
        // The lock is held from here to the end of the measurement, so the GUI's own work does not
        // fall between two readings of the heap or the clock.
        gui_lock(gui);
        // These parents exist before the baseline is read and stay for all screens, so their
        // memory is in neither the held figure nor the levels.
        Widget* front = widget_alloc(main_root(gui, GuiDisplayIdFront));
        Widget* back = widget_alloc(main_root(gui, GuiDisplayIdBack));
        lv_display_t* fd = gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* bd = gui->displays[GuiDisplayIdBack].lv_display;
        // A first screen, freed: what the toolkit keeps for itself afterwards (its list of
        // invalidated areas grown to size) is not part of the figure.
        Screen warm = build(front, back);
        lv_refr_now(nullptr);
        report(warm, 1, "Warming up");
        lv_refr_now(nullptr);
        flex_layout_free(warm.back_layout);
        flex_layout_free(warm.front_layout);
        lv_refr_now(nullptr);
        // Read after the refresh that follows the frees, so that the redraw of the emptied area is
        // already done.
        const size_t free_before = xPortGetFreeHeapSize();
        uint32_t t0 = vela_hal_cpu_get_cycle_count();
        Screen s = build(front, back);
        // Layout is normally put off until the next refresh; forcing it here counts it in the
        // build time, while drawing stays out.
        lv_obj_update_layout(&front->base);
        lv_obj_update_layout(&back->base);
        build_us = us_since(t0);
        lv_refr_now(nullptr);
        // Taken after the first redraw, so memory that layout and drawing keep for the screen
        // counts as held.
        held = free_before - xPortGetFreeHeapSize();
        t0 = vela_hal_cpu_get_cycle_count();
        report(s, 37, "Writing flash");
        // Each display is refreshed by name, so the time covers the report and both redraws.
        lv_refr_now(fd);
        lv_refr_now(bd);
        report_us = us_since(t0);
        flex_layout_free(s.back_layout);
        flex_layout_free(s.front_layout);
        lv_refr_now(nullptr);
        levels[0] = free_before - xPortGetFreeHeapSize();
        // Each round repeats the full life of a screen, with a report and redraws, so a block lost
        // in any of these steps would add up from level to level.
        for (int i = 1; i < 6; i++) {
            Screen again = build(front, back);
            lv_refr_now(nullptr);
            report(again, 50, "Writing flash");
            lv_refr_now(nullptr);
            flex_layout_free(again.back_layout);
            flex_layout_free(again.front_layout);
            lv_refr_now(nullptr);
            levels[i] = free_before - xPortGetFreeHeapSize();
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    std::printf(
        "GUI modules: install screen on both displays built and laid out in %.0f us, holding "
        "%zu B of heap; one progress report applied and both displays redrawn in %.0f us; heap "
        "left after each freed screen %td, %td, %td, %td, %td, %td B\n",
        build_us,
        held,
        report_us,
        levels[0],
        levels[1],
        levels[2],
        levels[3],
        levels[4],
        levels[5]);
    EXPECT_GT(held, 0u);
    // The containers' child lists take one of two block sizes in turn (0 or 8 B here); beyond
    // that, screen after screen takes nothing for good.
    EXPECT_EQ(levels[2], levels[0]);
    EXPECT_EQ(levels[4], levels[0]);
    EXPECT_EQ(levels[3], levels[1]);
    EXPECT_EQ(levels[5], levels[1]);
    // The two alternating levels may differ either way, so the larger is picked first; 0 and 8 B
    // give 8, within the 16 allowed.
    EXPECT_LE(levels[1] > levels[0] ? levels[1] - levels[0] : levels[0] - levels[1], 16);
    EXPECT_LT(report_us, 33000.0) << "a report fits in one refresh period";
}

} // namespace
