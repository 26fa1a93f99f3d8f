// Layout coordinates, worked out by hand from the toolkit's rules and written as literals.
#include "lvgl_fixture.h"

#include <vector>

using namespace lvgl_test;

namespace {

// Builds small object trees on a 200 x 100 display and compares the coordinates the toolkit
// computes with literals, for flex rows and columns, percentage and content sizes, and alignment
// to a parent or another object. The tests make their objects with box and row, and read them back
// through coords, which runs the pending layout first. Positions are screen coordinates, equal to
// offsets in the container as long as that container sits at the origin. Areas include their last
// pixel, so a 20-wide box at 0 ends at 19. The final test counts layout events instead.
class LvLayout : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        display.create(200, 100, LV_COLOR_FORMAT_L8);
    }
    // No position is set, so the object lands at the start of its parent's content area until
    // flex, an alignment or a position moves it. Sizes go straight to the toolkit, so lv_pct() and
    // LV_SIZE_CONTENT work as well as pixels. The expected values count on a plain box adding no
    // padding or border of its own.
    lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        return o;
    }
    // Only the main-axis placement is a parameter; cross and track placement are start. A test
    // that needs others calls lv_obj_set_flex_align again, which replaces all three.
    lv_obj_t* row(int32_t w, int32_t h, lv_flex_align_t main) {
        lv_obj_t* c = box(display.screen(), w, h);
        lv_obj_set_flex_flow(c, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(c, main, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
        return c;
    }
    // Setters only mark the layout as dirty, so it has to be brought up to date before the read;
    // otherwise the area would be that of the previous pass.
    static lv_area_t coords(lv_obj_t* o) {
        lv_obj_update_layout(o);
        lv_area_t a;
        lv_obj_get_coords(o, &a);
        return a;
    }
    TestDisplay display;
};

// A macro, so that a failure reports the line of the test using it. The object is evaluated once,
// and the local is named a_ because tests pass a variable called a, which a local of the same name
// would hide in its own initialiser.
#define EXPECT_AREA(obj, X1, Y1, X2, Y2)                                                           \
    do {                                                                                           \
        lv_area_t a_ = coords(obj);                                                                \
        EXPECT_EQ(a_.x1, X1);                                                                      \
        EXPECT_EQ(a_.y1, Y1);                                                                      \
        EXPECT_EQ(a_.x2, X2);                                                                      \
        EXPECT_EQ(a_.y2, Y2);                                                                      \
    } while (0)

TEST_F(LvLayout, RowGrowSharesTheFreeSpaceAndTheLastGrowerTakesTheSparePixel) {
    // 101 wide, gap 4: fixed 20, two growers of 1. Free = 101 - 20 - 2 * 4 = 73; 73 / 2 = 36
    // for the first, the remaining 37 for the last.
    lv_obj_t* c = row(101, 10, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_column(c, 4, LV_PART_MAIN);
    lv_obj_t* a = box(c, 20, 10);
    lv_obj_t* b = box(c, 1, 10);
    lv_obj_t* d = box(c, 1, 10);
    // The width of 1 given to the growers does not enter the sum: a grower's size comes from its
    // share of the free space alone.
    lv_obj_set_flex_grow(b, 1);
    lv_obj_set_flex_grow(d, 1);
    EXPECT_AREA(a, 0, 0, 19, 9);
    // Starts at 20 + 4 = 24 and is 36 wide, so it ends at 59.
    EXPECT_AREA(b, 24, 0, 59, 9);
    // Starts at 59 + 1 + 4 = 64; with 37 columns it ends at 100, the container's last column.
    EXPECT_AREA(d, 64, 0, 100, 9);
}

TEST_F(LvLayout, ColumnWithGapsMarginsAndPaddings) {
    // Padding left 2, top 1; gap 3. First 10x2 at (2,1). The second has margin top 1 and left
    // 2: y = 1 + 2 + 3 + 1 = 7, x = 2 + 2. Its margin bottom 2 pushes the third: 7 + 4 + 2 + 3.
    lv_obj_t* c = box(display.screen(), 50, 50);
    lv_obj_set_flex_flow(c, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_left(c, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_top(c, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_row(c, 3, LV_PART_MAIN);
    lv_obj_t* a = box(c, 10, 2);
    lv_obj_t* b = box(c, 10, 4);
    // Margins add to the row gap; they neither replace it nor merge with it.
    lv_obj_set_style_margin_top(b, 1, LV_PART_MAIN);
    lv_obj_set_style_margin_left(b, 2, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(b, 2, LV_PART_MAIN);
    lv_obj_t* d = box(c, 10, 2);
    EXPECT_AREA(a, 2, 1, 11, 2);
    EXPECT_AREA(b, 4, 7, 13, 10);
    // The left margin of the second item is its own: the third is back at x 2.
    EXPECT_AREA(d, 2, 16, 11, 17);
}

// One container width and placement, with the left edge expected for each of the three items.
struct MainCase {
    lv_flex_align_t place;
    int32_t width;
    int32_t x[3];
};

TEST_F(LvLayout, MainAlignmentsTruncateAndLeaveTheSparePixelAtTheEnd) {
    // Three 10-wide items, no gap. Free = W - 30.
    const MainCase cases[] = {
        {LV_FLEX_ALIGN_START, 100, {0, 10, 20}},
        {LV_FLEX_ALIGN_END, 100, {70, 80, 90}},
        {LV_FLEX_ALIGN_CENTER, 101, {35, 45, 55}},       // 71 / 2 = 35
        {LV_FLEX_ALIGN_SPACE_BETWEEN, 100, {0, 45, 90}}, // 70 / 2 = 35 between
        {LV_FLEX_ALIGN_SPACE_BETWEEN, 101, {0, 45, 90}}, // 71 / 2 = 35, one pixel left after
        {LV_FLEX_ALIGN_SPACE_EVENLY, 100, {17, 44, 71}}, // 70 / 4 = 17 before each
        {LV_FLEX_ALIGN_SPACE_EVENLY, 103, {18, 46, 74}}, // 73 / 4 = 18
        {LV_FLEX_ALIGN_SPACE_AROUND, 100, {11, 44, 77}}, // 70 / 3 = 23, half before: 11
    };
    // Spacing is truncated once and then repeated. Evenly in 103: 18, then 18 + 10 + 18 = 46, then
    // 74, which leaves 19 at the end. Around in 100: 11, then 11 + 10 + 23 = 44, then 77.
    for (const MainCase& mc : cases) {
        lv_obj_t* c = row(mc.width, 10, mc.place);
        lv_obj_t* items[3];
        for (auto& it : items)
            it = box(c, 10, 10);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(coords(items[i]).x1, mc.x[i])
                << "place " << mc.place << " width " << mc.width << " item " << i;
        // Deletes the items too, so each case starts with an empty screen.
        lv_obj_delete(c);
    }
}

TEST_F(LvLayout, CrossCentreRoundsTheTrackUpToEven) {
    // Track 9 (the tallest item): a 4-high item sits at (((9 + 1) & ~1) - 4) / 2 = 3, not at
    // (9 - 4) / 2 = 2. A track of 8 and a 3-high item: (8 - 3) / 2 = 2.
    lv_obj_t* c = row(50, LV_SIZE_CONTENT, LV_FLEX_ALIGN_START);
    lv_obj_set_flex_align(c, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    box(c, 5, 9);
    lv_obj_t* small = box(c, 5, 4);
    EXPECT_EQ(coords(small).y1, 3);
    // The rounding to 10 serves only to centre the item; the container keeps the track's real
    // height.
    EXPECT_EQ(lv_obj_get_height(c), 9);
    lv_obj_t* c2 = row(50, LV_SIZE_CONTENT, LV_FLEX_ALIGN_START);
    // Moves the second container clear of the first, so its expected values are 20 plus the offset
    // in the track: 20 + 2 = 22.
    lv_obj_set_y(c2, 20);
    lv_obj_set_flex_align(c2, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    box(c2, 5, 8);
    lv_obj_t* small2 = box(c2, 5, 3);
    EXPECT_EQ(coords(small2).y1, 22);
    // Cross end: the bottom of the track.
    lv_obj_set_flex_align(c2, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    // The same item is placed anew after the style change: 20 + 8 - 3 = 25.
    EXPECT_EQ(coords(small2).y1, 25);
}

TEST_F(LvLayout, TrackPlacementAppliesWithoutWrapping) {
    // Column 50 wide: items 10 and 20 wide, cross start, track centred. Track = 20, placed at
    // (50 - 20) / 2 = 15; both items start at the track's left edge.
    lv_obj_t* c = box(display.screen(), 50, 40);
    lv_obj_set_flex_flow(c, LV_FLEX_FLOW_COLUMN);
    // The arguments are main, cross and track placement, in that order.
    lv_obj_set_flex_align(c, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    lv_obj_t* a = box(c, 10, 5);
    lv_obj_t* b = box(c, 20, 5);
    // Main end: 40 - 10 = 30 down.
    EXPECT_AREA(a, 15, 30, 24, 34);
    EXPECT_AREA(b, 15, 35, 34, 39);
}

TEST_F(LvLayout, PercentSizesTruncate) {
    lv_obj_t* p = box(display.screen(), 10, 7);
    lv_obj_t* c = box(p, lv_pct(33), lv_pct(50)); // 3.3 -> 3, 3.5 -> 3
    lv_obj_update_layout(c);
    EXPECT_EQ(lv_obj_get_width(c), 3);
    EXPECT_EQ(lv_obj_get_height(c), 3);
    // The child is not touched: changing the parent's padding alone must make its percentage
    // resolve again.
    lv_obj_set_style_pad_left(p, 1, LV_PART_MAIN); // of the content: 9 * 33 / 100 = 2.97
    lv_obj_update_layout(c);
    EXPECT_EQ(lv_obj_get_width(c), 2);
}

TEST_F(LvLayout, ContentSizedFlexIgnoresHiddenFloatingAndIgnoredChildren) {
    // Two 10x4 items, gap 2, padding 1 all round: 1 + 10 + 2 + 10 + 1 = 24 by 1 + 4 + 1 = 6.
    lv_obj_t* c = row(LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_all(c, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_column(c, 2, LV_PART_MAIN);
    box(c, 10, 4);
    lv_obj_t* hidden = box(c, 50, 50);
    // The three excluded boxes stand between the two items, so a gap wrongly counted for one of
    // them would show in the width and in the last item's x.
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* floating = box(c, 50, 50);
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    lv_obj_t* ignored = box(c, 50, 50);
    lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
    // Flex does not place this child, so its own alignment takes effect.
    lv_obj_set_align(ignored, LV_ALIGN_RIGHT_MID);
    lv_obj_t* last = box(c, 10, 4);
    lv_obj_update_layout(c);
    EXPECT_EQ(lv_obj_get_width(c), 24);
    EXPECT_EQ(lv_obj_get_height(c), 6);
    EXPECT_AREA(last, 13, 1, 22, 4);
    // The ignored one is aligned in the content area (22 x 4): x = 1 + 22 - 50, y = 1 + 2 - 25.
    EXPECT_AREA(ignored, -27, -22, 22, 27);
}

// An alignment with the top left corner expected on the screen; used for parent alignments and for
// lv_obj_align_to.
struct AlignCase {
    lv_align_t align;
    int32_t x, y;
};

TEST_F(LvLayout, TheTenParentAlignmentsHalveEachTermSeparately) {
    // A 9 x 9 child in a 12 x 12 parent content: mid = 12 / 2 - 9 / 2 = 6 - 4 = 2 (not 3 / 2 = 1),
    // far side = 12 - 9 = 3. The parent's padding 1 moves everything by one.
    const AlignCase cases[] = {
        {LV_ALIGN_DEFAULT, 1, 1},
        {LV_ALIGN_TOP_LEFT, 1, 1},
        {LV_ALIGN_TOP_MID, 3, 1},
        {LV_ALIGN_TOP_RIGHT, 4, 1},
        {LV_ALIGN_BOTTOM_LEFT, 1, 4},
        {LV_ALIGN_BOTTOM_MID, 3, 4},
        {LV_ALIGN_BOTTOM_RIGHT, 4, 4},
        {LV_ALIGN_LEFT_MID, 1, 3},
        {LV_ALIGN_RIGHT_MID, 4, 3},
        {LV_ALIGN_CENTER, 3, 3},
    };
    lv_obj_t* p = box(display.screen(), 14, 14);
    lv_obj_set_style_pad_all(p, 1, LV_PART_MAIN);
    lv_obj_t* c = box(p, 9, 9);
    for (const AlignCase& ac : cases) {
        lv_obj_set_align(c, ac.align);
        lv_area_t a = coords(c);
        EXPECT_EQ(a.x1, ac.x) << "align " << ac.align;
        EXPECT_EQ(a.y1, ac.y) << "align " << ac.align;
    }
    // From (4, 4) the offsets give (3, 6). The child then ends at row 14, one below its parent's
    // last row: alignment does not clamp.
    lv_obj_align(c, LV_ALIGN_BOTTOM_RIGHT, -1, 2); // the offsets add
    EXPECT_AREA(c, 3, 6, 11, 14);
}

TEST_F(LvLayout, AlignToPlacesBesideTheBaseOnce) {
    // Base at (10, 10), 20 x 10; the object 6 x 4.
    lv_obj_t* base = box(display.screen(), 20, 10);
    lv_obj_set_pos(base, 10, 10);
    lv_obj_t* o = box(display.screen(), 6, 4);
    const AlignCase cases[] = {
        {LV_ALIGN_OUT_TOP_MID, 17, 6}, // 10 + 10 - 3, 10 - 4
        {LV_ALIGN_OUT_BOTTOM_MID, 17, 20},
        {LV_ALIGN_OUT_LEFT_MID, 4, 13}, // 10 - 6, 10 + 5 - 2
        {LV_ALIGN_OUT_RIGHT_MID, 30, 13},
        {LV_ALIGN_OUT_TOP_LEFT, 10, 6},
        {LV_ALIGN_OUT_BOTTOM_RIGHT, 24, 20},
        {LV_ALIGN_CENTER, 17, 13},
    };
    for (const AlignCase& ac : cases) {
        // The position is worked out from where the base is now and stored as a plain one, so each
        // case overwrites the one before.
        lv_obj_align_to(o, base, ac.align, 0, 0);
        lv_area_t a = coords(o);
        EXPECT_EQ(a.x1, ac.x) << "align " << ac.align;
        EXPECT_EQ(a.y1, ac.y) << "align " << ac.align;
    }
    lv_obj_align_to(o, base, LV_ALIGN_OUT_RIGHT_MID, 1, -1);
    lv_obj_set_pos(base, 50, 50); // not followed
    // 30 + 1 and 13 - 1, still measured from the base's old place.
    EXPECT_AREA(o, 31, 12, 36, 15);
}

TEST_F(LvLayout, SizeAndLayoutEventsFollowChanges) {
    // Static because a lambda passed as a C callback cannot capture. Statics outlive the test,
    // hence the reset when it starts.
    static int size_changed = 0, layout_changed = 0;
    size_changed = layout_changed = 0;
    lv_obj_t* c = row(40, 10, LV_FLEX_ALIGN_START);
    lv_obj_t* a = box(c, 10, 10);
    lv_obj_add_event_cb(
        a, [](lv_event_t*) { size_changed++; }, LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_add_event_cb(
        c, [](lv_event_t*) { layout_changed++; }, LV_EVENT_LAYOUT_CHANGED, nullptr);
    // The first layout sends events of its own; it is run here and the counters are cleared after
    // it, so that only the width change is counted.
    coords(a);
    size_changed = layout_changed = 0;
    lv_obj_set_width(a, 12);
    coords(a);
    EXPECT_EQ(size_changed, 1);
    EXPECT_EQ(layout_changed, 1);
    // The counters are not cleared this time, so still reading 1 means that a style which only
    // affects drawing sent neither event.
    lv_obj_set_style_bg_opa(c, LV_OPA_COVER, LV_PART_MAIN); // nothing moves
    coords(a);
    EXPECT_EQ(size_changed, 1);
    EXPECT_EQ(layout_changed, 1);
}

} // namespace
