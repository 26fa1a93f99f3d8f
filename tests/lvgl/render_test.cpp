// Frames of small scenes against golden pictures that each test works out by hand and draws with
// plain loops; redraw of invalidated areas only; one flush of the whole frame per refresh.
#include "expected_pixels.h"
#include "lvgl_fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>

using namespace lvgl_test;
using vela_picture::Picture;

namespace {

class LvRender : public Toolkit {
  protected:
    void make(int32_t w, int32_t h, lv_color_format_t cf) {
        display.create(w, h, cf);
        lv_obj_set_style_bg_color(display.screen(), lv_color_black(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(display.screen(), LV_OPA_COVER, LV_PART_MAIN);
    }
    lv_obj_t* rect(lv_obj_t* parent, int32_t w, int32_t h, uint32_t hex) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        lv_obj_set_style_bg_color(o, lv_color_hex(hex), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, LV_PART_MAIN);
        return o;
    }
    lv_obj_t* container(lv_obj_t* parent, int32_t w, int32_t h, lv_flex_flow_t flow) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        lv_obj_set_flex_flow(o, flow);
        return o;
    }
    Picture blank() const {
        return Picture(display.width, display.height, display.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 1);
    }
    TestDisplay display;
};

TEST_F(LvRender, FlexRowWithGrow) {
    make(24, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* row = container(display.screen(), 24, 8, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_all(row, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_column(row, 2, LV_PART_MAIN);
    rect(row, 4, 6, 0xFF0000);
    lv_obj_set_flex_grow(rect(row, 1, 6, 0x00FF00), 1);
    rect(row, 3, 6, 0x0000FF);
    lv_refr_now(display.disp);
    ASSERT_EQ(display.frames.size(), 1u);

    // Content 22 wide from x = 1; fixed 4 + 3 and two gaps of 2 leave 11 for the grower.
    // Red 1..4, gap 5..6, green 7..17, gap 18..19, blue 20..22; rows 1..6; the rest black.
    Picture want = blank();
    fill(want, 1, 1, 4, 6, rgb_of(0xFF0000));
    fill(want, 7, 1, 17, 6, rgb_of(0x00FF00));
    fill(want, 20, 1, 22, 6, rgb_of(0x0000FF));
    expect_golden("flex_row_grow", want, display.picture());
}

TEST_F(LvRender, FlexColumnWithGapsAndMargins) {
    make(16, 20, LV_COLOR_FORMAT_L8);
    lv_obj_t* col = container(display.screen(), 16, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(col, 3, LV_PART_MAIN);
    rect(col, 10, 2, 0xFFFFFF);
    lv_obj_t* mid = rect(col, 10, 3, 0x808080);
    lv_obj_set_style_margin_top(mid, 1, LV_PART_MAIN);
    lv_obj_set_style_margin_left(mid, 2, LV_PART_MAIN);
    rect(col, 8, 2, 0xFF0000);
    lv_refr_now(display.disp);

    // White rows 0..1 (x 0..9); gap 3 and margin 1: grey rows 6..8 at x 2..11 (L8 128);
    // gap 3: red rows 12..13, x 0..7 (L8 77 * 255 >> 8 = 76).
    Picture want = blank();
    fill(want, 0, 0, 9, 1, rgb_of(0xFFFFFF));
    fill(want, 2, 6, 11, 8, rgb_of(0x808080));
    fill(want, 0, 12, 7, 13, rgb_of(0xFF0000));
    EXPECT_EQ(want.at(2, 6)[0], 128);
    EXPECT_EQ(want.at(0, 12)[0], 76);
    expect_golden("flex_column_gaps_margins", want, display.picture());
}

TEST_F(LvRender, SpaceBetweenAndSpaceEvenly) {
    make(32, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* between = container(display.screen(), 31, 4, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(
        between, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_t* evenly = container(display.screen(), 31, 4, LV_FLEX_FLOW_ROW);
    lv_obj_set_y(evenly, 4);
    lv_obj_set_flex_align(
        evenly, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    for (int i = 0; i < 3; i++) {
        rect(between, 4, 4, 0xFFFFFF);
        rect(evenly, 4, 4, 0x00FF00);
    }
    lv_refr_now(display.disp);

    // Both 31 wide with three 4-wide items: 19 free. Between: 19 / 2 = 9 per gap, items at
    // 0, 13, 26 (the spare pixel, column 30, stays empty). Evenly: 19 / 4 = 4 before each, items
    // at 4, 12, 20; the 3 pixels the division lost go to the end.
    Picture want = blank();
    for (int x : {0, 13, 26})
        fill(want, x, 0, x + 3, 3, rgb_of(0xFFFFFF));
    for (int x : {4, 12, 20})
        fill(want, x, 4, x + 3, 7, rgb_of(0x00FF00));
    expect_golden("flex_space_between_evenly", want, display.picture());
}

// A track 24 x 8 (white at opacity 51, radius 3) with a 16 x 6 fill at (1, 1) (radius 3,
// horizontal gradient 0x104224 -> 0x16A34A).
void build_bar(lv_obj_t* screen) {
    lv_obj_t* track = lv_obj_create(screen);
    lv_obj_set_size(track, 24, 8);
    lv_obj_set_style_bg_color(track, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(track, LV_OPA_20, LV_PART_MAIN);
    lv_obj_set_style_radius(track, 3, LV_PART_MAIN);
    lv_obj_t* fillobj = lv_obj_create(track);
    lv_obj_set_size(fillobj, 16, 6);
    lv_obj_set_pos(fillobj, 1, 1);
    lv_obj_set_style_radius(fillobj, 3, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(fillobj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(fillobj, lv_color_hex(0x104224), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(fillobj, lv_color_hex(0x16A34A), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(fillobj, LV_GRAD_DIR_HOR, LV_PART_MAIN);
}

Picture expected_bar(Picture want) {
    // Radius 3: a corner pixel stays when its centre is within 3 of the corner circle's centre
    // (3, 3) from the corner. The outermost pixel's centre (0.5, 0.5) is 2.5 * sqrt 2 = 3.54
    // away: out. Its neighbours (1.5, 0.5): sqrt(1.5^2 + 2.5^2) = 2.92: in. So each corner
    // loses exactly one pixel.
    auto corner = [](int x, int y, int x1, int y1, int x2, int y2) {
        return (x == x1 || x == x2) && (y == y1 || y == y2);
    };
    // The track: white at 51 over black = 255 * 51 >> 8 = 50, in grey too (255 -> 50).
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 24; x++)
            if (!corner(x, y, 0, 0, 23, 7)) {
                uint8_t* px = want.at(x, y);
                for (int c = 0; c < want.channels; c++)
                    px[c] = 50;
            }
    // The fill: column i of 16 takes c0 + (c1 - c0) * i / 15 per channel, opaque.
    Rgb c0 = rgb_of(0x104224), c1 = rgb_of(0x16A34A);
    for (int i = 0; i < 16; i++) {
        Rgb c = {
            uint8_t(c0.r + (c1.r - c0.r) * i / 15),
            uint8_t(c0.g + (c1.g - c0.g) * i / 15),
            uint8_t(c0.b + (c1.b - c0.b) * i / 15)};
        for (int y = 1; y <= 6; y++)
            if (!corner(1 + i, y, 1, 1, 16, 6))
                put(want, 1 + i, y, c);
    }
    return want;
}

TEST_F(LvRender, RoundedGradientBarOnRgb888) {
    make(24, 8, LV_COLOR_FORMAT_RGB888);
    build_bar(display.screen());
    lv_refr_now(display.disp);
    Picture want = expected_bar(blank());
    // Spot checks of the reasoning: column 15 of the fill is the end colour, column 7 is
    // 0x10 + 6 * 7 / 15 = 18, 0x42 + 97 * 7 / 15 = 111, 0x24 + 38 * 7 / 15 = 53.
    EXPECT_EQ(want.at(16, 3)[1], 0xA3);
    EXPECT_EQ(want.at(8, 3)[0], 18);
    EXPECT_EQ(want.at(8, 3)[1], 111);
    EXPECT_EQ(want.at(8, 3)[2], 53);
    expect_golden("rounded_bar_rgb888", want, display.picture());
    // The buffer holds blue, green, red.
    const uint8_t* px = &display.buffer[(3 * 24 + 8) * 3];
    EXPECT_EQ(px[0], 53);
    EXPECT_EQ(px[1], 111);
    EXPECT_EQ(px[2], 18);
}

TEST_F(LvRender, RoundedGradientBarOnL8) {
    make(24, 8, LV_COLOR_FORMAT_L8);
    build_bar(display.screen());
    lv_refr_now(display.disp);
    Picture want = expected_bar(blank());
    // Column 7: (77 * 18 + 151 * 111 + 28 * 53) >> 8 = (1386 + 16761 + 1484) >> 8 = 76.
    EXPECT_EQ(want.at(8, 3)[0], 76);
    expect_golden("rounded_bar_l8", want, display.picture());
}

TEST_F(LvRender, PerStopOpacityBlendsAlongTheGradient) {
    make(4, 1, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = rect(display.screen(), 4, 1, 0xFFFFFF);
    lv_obj_set_style_bg_grad_color(o, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    lv_obj_set_style_bg_main_opa(o, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_opa(o, 255, LV_PART_MAIN);
    lv_refr_now(display.disp);
    // Opacity 255 * i / 3: 0, 85, 170, 255 -> white over black 0, 255*85>>8 = 84,
    // 255*170>>8 = 169, 255.
    EXPECT_EQ(display.buffer, (std::vector<uint8_t>{0, 84, 169, 255}));
}

TEST_F(LvRender, OnlyInvalidatedAreasAreRedrawnAndTheWholeFrameIsFlushedOnce) {
    make(20, 10, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = rect(display.screen(), 4, 4, 0xFFFFFF);
    lv_obj_set_pos(o, 10, 2);
    lv_refr_now(display.disp);
    ASSERT_EQ(display.frames.size(), 1u);
    EXPECT_EQ(display.frames[0].px_map, display.buffer.data());
    EXPECT_EQ(display.frames[0].area.x2, 19);
    EXPECT_EQ(display.frames[0].area.y2, 9);
    EXPECT_EQ(display.buffer[2 * 20 + 10], 255);
    lv_refr_now(display.disp); // nothing invalid: no flush
    EXPECT_EQ(display.frames.size(), 1u);

    // A mark outside the object survives a redraw of the object alone.
    display.buffer[9 * 20 + 0] = 7;
    lv_obj_set_style_bg_color(o, lv_color_hex(0x808080), LV_PART_MAIN);
    lv_refr_now(display.disp);
    ASSERT_EQ(display.frames.size(), 2u);
    EXPECT_EQ(display.buffer[9 * 20 + 0], 7);
    EXPECT_EQ(display.buffer[2 * 20 + 10], 128);
    EXPECT_EQ(display.frames[1].bytes[9 * 20 + 0], 7);

    // Moving it redraws where it was (black again) and where it is.
    lv_obj_set_pos(o, 0, 0);
    lv_refr_now(display.disp);
    EXPECT_EQ(display.buffer[2 * 20 + 10], 0);
    EXPECT_EQ(display.buffer[0], 128);
    EXPECT_EQ(display.buffer[9 * 20 + 0], 7);

    // The refresh timer renders from the timer handler.
    lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN);
    advance(LV_DEF_REFR_PERIOD);
    EXPECT_EQ(display.frames.size(), 4u);
    EXPECT_EQ(display.buffer[0], 0);
}

TEST_F(LvRender, ChildrenAreClippedToTheirParentAndDrawPostComesLast) {
    make(10, 4, LV_COLOR_FORMAT_L8);
    lv_obj_t* parent = rect(display.screen(), 5, 4, 0x808080);
    lv_obj_t* child = rect(parent, 8, 2, 0xFFFFFF);
    (void)child;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            lv_draw_rect_dsc_t dsc;
            lv_draw_rect_dsc_init(&dsc);
            dsc.bg_color = lv_color_black();
            lv_area_t a = {0, 0, 0, 3};
            lv_draw_rect(lv_event_get_layer(e), &dsc, &a);
        },
        LV_EVENT_DRAW_POST,
        nullptr);
    lv_refr_now(display.disp);
    // Row 0: black (post draw), white 1..4, nothing beyond the parent's 5 columns.
    std::vector<uint8_t> row0(display.buffer.begin(), display.buffer.begin() + 10);
    std::vector<uint8_t> row3(display.buffer.begin() + 30, display.buffer.begin() + 40);
    EXPECT_EQ(row0, (std::vector<uint8_t>{0, 255, 255, 255, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row3, (std::vector<uint8_t>{0, 128, 128, 128, 128, 0, 0, 0, 0, 0}));
}

TEST_F(LvRender, RenderingTwiceGivesIdenticalBytes) {
    auto render = [this]() {
        TestDisplay d;
        d.create(24, 8, LV_COLOR_FORMAT_RGB888);
        build_bar(d.screen());
        lv_refr_now(d.disp);
        std::vector<uint8_t> bytes = d.buffer;
        lv_display_delete(d.disp);
        return bytes;
    };
    std::vector<uint8_t> first = render();
    lv_deinit();
    lv_init();
    std::vector<uint8_t> second = render();
    EXPECT_EQ(first, second);
}

} // namespace

namespace {

struct Misuse {
    const char* name;
    void (*call)(lv_display_t* disp, uint8_t* buf);
    const char* expression;
};

const Misuse misuses[] = {
    {"second buffer",
     [](lv_display_t* d, uint8_t* b) {
         lv_display_set_buffers(d, b, b + 64, 48, LV_DISPLAY_RENDER_MODE_DIRECT);
     },
     "buf2 == nullptr"},
    {"partial mode",
     [](lv_display_t* d, uint8_t* b) {
         lv_display_set_buffers(d, b, nullptr, 48, LV_DISPLAY_RENDER_MODE_PARTIAL);
     },
     "render_mode == LV_DISPLAY_RENDER_MODE_DIRECT"},
    // 4 x 4 RGB888 needs 48 bytes.
    {"buffer too small",
     [](lv_display_t* d, uint8_t* b) {
         lv_display_set_buffers(d, b, nullptr, 47, LV_DISPLAY_RENDER_MODE_DIRECT);
     },
     "buf_size >="},
    {"format after the buffer",
     [](lv_display_t* d, uint8_t* b) {
         lv_display_set_buffers(d, b, nullptr, 48, LV_DISPLAY_RENDER_MODE_DIRECT);
         lv_display_set_color_format(d, LV_COLOR_FORMAT_L8);
     },
     "disp->buf == nullptr"},
    {"format no display has",
     [](lv_display_t* d, uint8_t*) { lv_display_set_color_format(d, LV_COLOR_FORMAT_I1); },
     "lv_color_format_get_size.cf. != 0"},
    {"deleting a screen that is active",
     [](lv_display_t* d, uint8_t*) { lv_obj_delete(lv_display_get_screen_active(d)); },
     "parent || !disp"},
};

TEST(LvMisuse, DisplayAndObjectMisuseFailsAnAssertion) {
    for (const Misuse& m : misuses) {
        EXPECT_DEATH(
            {
                lv_init();
                lv_log_register_print_cb(
                    [](lv_log_level_t, const char* line) { fputs(line, stderr); });
                static uint8_t buf[128];
                m.call(lv_display_create(4, 4), buf);
            },
            std::string("Asserted at expression: .*") + m.expression)
            << m.name;
    }
}

TEST(LvDisplay, ScreensLayersResolutionAndUserData) {
    lv_init();
    lv_display_t* a = lv_display_create(8, 4);
    lv_display_t* b = lv_display_create(3, 2);
    EXPECT_EQ(lv_display_get_default(), a);
    EXPECT_EQ(lv_display_get_next(nullptr), a);
    EXPECT_EQ(lv_display_get_next(a), b);
    EXPECT_EQ(lv_display_get_horizontal_resolution(b), 3);
    EXPECT_EQ(lv_display_get_vertical_resolution(b), 2);
    int tag;
    lv_display_set_user_data(b, &tag);
    EXPECT_EQ(lv_display_get_user_data(b), &tag);
    lv_obj_t* child = lv_obj_create(lv_display_get_screen_active(b));
    EXPECT_EQ(lv_obj_get_display(child), b);
    lv_display_set_default(b);
    lv_obj_t* scr = lv_obj_create(nullptr); // a new screen of the default display
    EXPECT_EQ(lv_obj_get_display(scr), b);
    lv_screen_load(scr);
    EXPECT_EQ(lv_display_get_screen_active(b), scr);
    EXPECT_EQ(lv_screen_active(), scr);
    lv_deinit();
}

} // namespace
