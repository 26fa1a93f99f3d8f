// Where nested modules end up, worked out by hand from the toolkit's layout rules
// (platform/lvgl/README.md: one flex track, grow shares, cross placement, OUT_* alignment with
// mid = base / 2 - size / 2) and the block font (see modules_test_support.h: "ab" is 7 x 5,
// "b" 4 x 5, "ab ab" 16 x 5). Everything sits in the back display's Main root, a plain
// 148 x 80 object at (0, 0) without padding.
#include "modules_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using gui_test::boot_gui;
using namespace modules_test;

namespace {

// The body with the lock held and the block font on the back Main root.
vela_test::Result on_back(std::function<void(Widget* root)> body) {
    return boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Widget* root = main_root(gui, GuiDisplayIdBack);
        lv_obj_set_style_text_font(&root->base, &block_font, LV_PART_MAIN);
        body(root);
        gui_unlock(gui);
    });
}

Label* text_label(Widget* parent, const char* text) {
    Label* l = label_alloc(parent);
    label_set_text(l, text);
    return l;
}

TEST(ModuleLayout, AColumnWithANestedRowAndAFaderThatFollowsTheLayoutOnce) {
    Box row, title, percent, bar, fader_at_align, fader_after_grow, fader_after_text,
        fader_realigned;
    auto r = on_back([&](Widget* root) {
        FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
        flex_layout_set_spacing(column, 1);
        FlexLayout* line = flex_layout_alloc(flex_layout_get_base(column), FlexLayoutTypeRow);
        widget_set_height(flex_layout_get_base(line), 9);
        Label* a = text_label(flex_layout_get_base(line), "ab");
        Label* b = text_label(flex_layout_get_base(line), "b");
        OverlapFader* fader = overlap_fader_alloc(flex_layout_get_base(line));
        widget_set_width(overlap_fader_get_base(fader), 10);
        ProgressBar* p = progress_bar_alloc(flex_layout_get_base(column));
        widget_set_height(progress_bar_get_base(p), 4);

        overlap_fader_align_to(fader, label_get_base(b), OverlapFaderSideLeft);
        fader_at_align = box_of(overlap_fader_get_base(fader));
        // The row's layout moves the percent label: the hook aligns the fader once more.
        flex_layout_set_child_widget_grow(line, label_get_base(a), 1);
        fader_after_grow = box_of(overlap_fader_get_base(fader));
        row = box_of(flex_layout_get_base(line));
        title = box_of(label_get_base(a));
        bar = box_of(progress_bar_get_base(p));
        // The hook is gone: a wider percent label leaves the fader until it is re-aligned.
        label_set_text(b, "bb");
        percent = box_of(label_get_base(b));
        fader_after_text = box_of(overlap_fader_get_base(fader));
        overlap_fader_realign(fader);
        fader_realigned = box_of(overlap_fader_get_base(fader));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // The nested row is as wide as the column (148) without a width of its own.
    EXPECT_EQ(row, (Box{0, 0, 147, 8}));
    // "b" (4 wide) takes 144..147 once "ab" grows into the other 144 columns.
    EXPECT_EQ(title, (Box{0, 0, 143, 4}));
    // Below the row (9 high) and the gap of 1: rows 10..13, full width.
    EXPECT_EQ(bar, (Box{0, 10, 147, 13}));
    // 10 x 9 (the row's height), left of "b": x = b.x1 - 10, y = 5 / 2 - 9 / 2 = -2. At the
    // first alignment "b" stood right after "ab" at x 7.
    EXPECT_EQ(fader_at_align, (Box{-3, -2, 6, 6}));
    EXPECT_EQ(fader_after_grow, (Box{134, -2, 143, 6}));
    EXPECT_EQ(percent, (Box{140, 0, 147, 4}));
    EXPECT_EQ(fader_after_text, (Box{134, -2, 143, 6}));
    EXPECT_EQ(fader_realigned, (Box{130, -2, 139, 6}));
}

TEST(ModuleLayout, TheFadersHookIsOneAtATimeAndLeavesWithTheFader) {
    uint32_t before = 99, aligned = 99, aligned_twice = 99, after_free = 99;
    Box title;
    auto r = on_back([&](Widget* root) {
        FlexLayout* line = flex_layout_alloc(root, FlexLayoutTypeRow);
        lv_obj_t* row = &flex_layout_get_base(line)->base;
        Label* a = text_label(flex_layout_get_base(line), "ab");
        Label* b = text_label(flex_layout_get_base(line), "b");
        OverlapFader* fader = overlap_fader_alloc(flex_layout_get_base(line));
        before = row->event_cnt;
        overlap_fader_align_to(fader, label_get_base(b), OverlapFaderSideLeft);
        aligned = row->event_cnt;
        overlap_fader_align_to(fader, label_get_base(b), OverlapFaderSideRight);
        aligned_twice = row->event_cnt;
        widget_free(overlap_fader_get_base(fader));
        after_free = row->event_cnt;
        // The row's next layout change finds no hook of a deleted fader.
        flex_layout_set_child_widget_grow(line, label_get_base(a), 1);
        title = box_of(label_get_base(a));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(aligned, 1u);
    EXPECT_EQ(aligned_twice, 1u);
    EXPECT_EQ(after_free, 0u);
    EXPECT_EQ(title, (Box{0, 0, 143, 4}));
}

// Each side's row of the fader's table: where it sits beside a 4 x 5 target centred in a 20 x 20
// holder at (8, 8), and its black gradient's direction and two opacities.
TEST(ModuleLayout, EachFaderSideSitsBesideTheTargetWithItsGradient) {
    struct Want {
        OverlapFaderSide side;
        Box box;
        lv_grad_dir_t dir;
        int32_t opa_start, opa_end;
    };
    const Want wants[] = {
        // 6 wide, as high as the holder: x 8 - 6, y 8 + 5 / 2 - 20 / 2 = 0.
        {OverlapFaderSideLeft, {2, 0, 7, 19}, LV_GRAD_DIR_HOR, 0, 255},
        {OverlapFaderSideRight, {12, 0, 17, 19}, LV_GRAD_DIR_HOR, 255, 0},
        // 6 high, as wide as the holder: x 8 + 4 / 2 - 20 / 2 = 0, y 8 - 6 or 8 + 5.
        {OverlapFaderSideTop, {0, 2, 19, 7}, LV_GRAD_DIR_VER, 0, 255},
        {OverlapFaderSideBottom, {0, 13, 19, 18}, LV_GRAD_DIR_VER, 255, 0},
    };
    Box boxes[4];
    int32_t dirs[4], starts[4], ends[4], colours[4], bg_opas[4];
    bool floating[4];
    auto r = on_back([&](Widget* root) {
        Widget* holder = widget_alloc(root);
        widget_set_width(holder, 20);
        widget_set_height(holder, 20);
        // A plain widget takes the theme's font: the block font set here wins.
        lv_obj_set_style_text_font(&holder->base, &block_font, LV_PART_MAIN);
        Label* target = text_label(holder, "b");
        widget_set_align(label_get_base(target), AlignCenter);
        for (int i = 0; i < 4; i++) {
            OverlapFader* f = overlap_fader_alloc(holder);
            Widget* w = overlap_fader_get_base(f);
            if (wants[i].side <= OverlapFaderSideRight)
                widget_set_width(w, 6);
            else
                widget_set_height(w, 6);
            overlap_fader_align_to(f, label_get_base(target), wants[i].side);
            boxes[i] = box_of(w);
            dirs[i] = lv_obj_get_style_bg_grad_dir(&w->base, LV_PART_MAIN);
            starts[i] = lv_obj_get_style_bg_main_opa(&w->base, LV_PART_MAIN);
            ends[i] = lv_obj_get_style_bg_grad_opa(&w->base, LV_PART_MAIN);
            lv_color_t c0 = lv_obj_get_style_bg_color(&w->base, LV_PART_MAIN);
            lv_color_t c1 = lv_obj_get_style_bg_grad_color(&w->base, LV_PART_MAIN);
            colours[i] = c0.red | c0.green | c0.blue | c1.red | c1.green | c1.blue;
            bg_opas[i] = lv_obj_get_style_bg_opa(&w->base, LV_PART_MAIN);
            floating[i] = lv_obj_has_flag(&w->base, LV_OBJ_FLAG_FLOATING);
        }
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i], wants[i].box);
        EXPECT_EQ(dirs[i], wants[i].dir);
        EXPECT_EQ(starts[i], wants[i].opa_start);
        EXPECT_EQ(ends[i], wants[i].opa_end);
        EXPECT_EQ(colours[i], 0) << "both stops black";
        EXPECT_EQ(bg_opas[i], 255);
        EXPECT_TRUE(floating[i]);
    }
}

TEST(ModuleLayout, NestedFlexLayoutsStretchAcrossTheirParentsCrossAxisOnly) {
    Box in_row, in_column, box_in_row;
    auto r = on_back([&](Widget* root) {
        FlexLayout* row = flex_layout_alloc(root, FlexLayoutTypeRow);
        FlexLayout* tall = flex_layout_alloc(flex_layout_get_base(row), FlexLayoutTypeColumn);
        widget_set_width(flex_layout_get_base(tall), 20);
        // A flex box is not a flex layout: it stays content-sized.
        FlexBox* box = flex_box_alloc(flex_layout_get_base(row));
        text_label(flex_box_get_base(box), "ab");
        FlexLayout* wide = flex_layout_alloc(flex_layout_get_base(tall), FlexLayoutTypeRow);
        widget_set_height(flex_layout_get_base(wide), 6);
        in_row = box_of(flex_layout_get_base(tall));
        in_column = box_of(flex_layout_get_base(wide));
        box_in_row = box_of(flex_box_get_base(box));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(in_row, (Box{0, 0, 19, 79}));     // the row's full height
    EXPECT_EQ(in_column, (Box{0, 0, 19, 5}));   // the column's full width
    EXPECT_EQ(box_in_row, (Box{20, 0, 26, 4})); // "ab" after the 20 columns
}

TEST(ModuleLayout, GrowReachesOnlyDirectChildren) {
    int32_t grandchild_grow = -1, child_grow = -1;
    Box grandchild;
    auto r = on_back([&](Widget* root) {
        FlexLayout* row = flex_layout_alloc(root, FlexLayoutTypeRow);
        FlexBox* box = flex_box_alloc(flex_layout_get_base(row));
        Label* inner = text_label(flex_box_get_base(box), "ab");
        flex_layout_set_child_widget_grow(row, label_get_base(inner), 1);
        grandchild_grow = lv_obj_get_style_flex_grow(&label_get_base(inner)->base, LV_PART_MAIN);
        grandchild = box_of(label_get_base(inner));
        flex_layout_set_child_widget_grow(row, flex_box_get_base(box), 2);
        child_grow = lv_obj_get_style_flex_grow(&flex_box_get_base(box)->base, LV_PART_MAIN);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(grandchild_grow, 0);
    EXPECT_EQ(grandchild, (Box{0, 0, 6, 4}));
    EXPECT_EQ(child_grow, 2);
}

TEST(ModuleLayout, FlexBoxSpacingFollowsTheFlowAndAlignmentPlacesTheChildren) {
    int32_t column_gap_in_column = -1, row_gap_in_column = -1, row_gap_in_row = -1,
            column_gap_in_row = -1;
    Box column_second, row_second, centred_second;
    auto r = on_back([&](Widget* root) {
        FlexBox* box = flex_box_alloc(root);
        text_label(flex_box_get_base(box), "ab");
        Label* second = text_label(flex_box_get_base(box), "b");
        lv_obj_t* obj = &flex_box_get_base(box)->base;

        flex_box_set_flow(box, FlexBoxFlowColumn);
        flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignEnd);
        flex_box_set_spacing(box, 3);
        row_gap_in_column = lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
        column_gap_in_column = lv_obj_get_style_pad_column(obj, LV_PART_MAIN);
        // The box is 7 wide ("ab"); "b" (4) at its end: x 3; below "ab" and the gap: y 8.
        column_second = box_of(label_get_base(second));

        flex_box_set_flow(box, FlexBoxFlowRow);
        flex_box_set_spacing(box, 2);
        row_gap_in_row = lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
        column_gap_in_row = lv_obj_get_style_pad_column(obj, LV_PART_MAIN);
        // After "ab" (7) and the gap: x 9.
        row_second = box_of(label_get_base(second));

        // A taller first child: "b" centred in a track of 10 rows: ((10 + 1) & ~1) - 5) / 2 = 2.
        label_set_text(second, "b");
        widget_set_height(label_get_base(second), 5);
        Label* first = reinterpret_cast<Label*>(lv_obj_get_child(obj, 0));
        label_set_text(first, "ab\nab");
        flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
        centred_second = box_of(label_get_base(second));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(row_gap_in_column, 3);
    EXPECT_EQ(column_gap_in_column, 0);
    EXPECT_EQ(column_second, (Box{3, 8, 6, 12}));
    EXPECT_EQ(row_gap_in_row, 3);
    EXPECT_EQ(column_gap_in_row, 2);
    EXPECT_EQ(row_second, (Box{9, 0, 12, 4}));
    EXPECT_EQ(centred_second, (Box{9, 2, 12, 6}));
}

TEST(ModuleLabel, KeepsItsOwnCopyOfTheText) {
    std::string shown;
    auto r = on_back([&](Widget* root) {
        Label* l = label_alloc(root);
        char buffer[16];
        std::strcpy(buffer, "ab");
        label_set_text(l, buffer);
        std::strcpy(buffer, "XXXXXXXX");
        shown = lv_label_get_text(l->label);
        label_set_text_fmt(l, "%u%%", 37u);
        shown += "|" + std::string(lv_label_get_text(l->label));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(shown, "ab|37%");
}

TEST(ModuleLabel, ContentSizedFollowsItsTextGivenOrGrownLaysTheTextInside) {
    Box content_short, content_long, fixed, fixed_inner, grown_two_lines, grown_three_lines;
    auto r = on_back([&](Widget* root) {
        Label* content = text_label(root, "ab");
        content_short = box_of(label_get_base(content));
        label_set_text(content, "ab ab");
        content_long = box_of(label_get_base(content));

        // 8 wide: "ab ab" breaks at the space into two lines of "ab".
        Label* fixed_label = text_label(root, "ab ab");
        widget_set_width(label_get_base(fixed_label), 8);
        widget_set_align(label_get_base(fixed_label), AlignTopRight);
        fixed = box_of(label_get_base(fixed_label));
        fixed_inner = box_of(fixed_label->label);

        // A row 12 wide: "b" keeps 4, the grown label gets 8.
        FlexLayout* row = flex_layout_alloc(root, FlexLayoutTypeRow);
        widget_set_width(flex_layout_get_base(row), 12);
        widget_set_align(flex_layout_get_base(row), AlignBottomLeft);
        Label* grown = text_label(flex_layout_get_base(row), "ab ab");
        text_label(flex_layout_get_base(row), "b");
        flex_layout_set_child_widget_grow(row, label_get_base(grown), 1);
        grown_two_lines = box_of(label_get_base(grown));
        label_set_text(grown, "ab ab ab");
        grown_three_lines = box_of(label_get_base(grown));
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(content_short, (Box{0, 0, 6, 4}));
    EXPECT_EQ(content_long, (Box{0, 0, 15, 4}));
    EXPECT_EQ(fixed, (Box{140, 0, 147, 9}));
    EXPECT_EQ(fixed_inner, (Box{140, 0, 147, 9}));
    // The row is 80 high at the bottom left; the grown label at its top.
    EXPECT_EQ(grown_two_lines, (Box{0, 0, 7, 9}));
    EXPECT_EQ(grown_three_lines, (Box{0, 0, 7, 14}));
}

TEST(ModuleProgressBar, TheFillIsTheValueInPercentOfTheWidthUnclamped) {
    int32_t widths[4] = {-1, -1, -1, -1}, fill_height = -1;
    auto r = on_back([&](Widget* root) {
        Widget* holder = widget_alloc(root);
        widget_set_width(holder, 40);
        widget_set_height(holder, 6);
        ProgressBar* p = progress_bar_alloc(holder);
        widths[0] = box_of(p->bar).x2 - box_of(p->bar).x1 + 1;
        const int32_t values[] = {0, 100, 150};
        for (int i = 0; i < 3; i++) {
            progress_bar_set_value(p, values[i]);
            Box b = box_of(p->bar);
            widths[i + 1] = b.x2 - b.x1 + 1;
            fill_height = b.y2 - b.y1 + 1;
        }
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(widths[0], 0);  // a new bar: 0 %
    EXPECT_EQ(widths[1], 0);  // 0 %
    EXPECT_EQ(widths[2], 40); // 100 %
    EXPECT_EQ(widths[3], 60); // 150 % passes through
    EXPECT_EQ(fill_height, 6);
}

} // namespace
