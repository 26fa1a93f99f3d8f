// The animation player on the GUI thread in device time: a 2 x 2 file of three frames at 10 fps
// (a 100 ms period; the GUI services its timers every 8 ms, so a frame is due every 104 ms)
// plays 0, 1, 2, 0, 1 ... into its canvas; a missing file shows the load-error picture; a frame
// rate of 0 shows the first frame and stands still; the same source again does not restart;
// pausing holds the picture, starting shows the next frame at the next timer service, and a
// section played once stops on its last frame.
#include "modules_test_support.h"

#include <anim_bytes.h>

#include <core/kernel.h>
#include <core/record.h>
#include <storage.h>

#include <gtest/gtest.h>

#include <vector>

using gui_test::boot_gui;
using namespace modules_test;

namespace {

constexpr const char* kPath = "/ext/spin.anim";
// A timer made due runs at the toolkit's next timer service, which comes within the displays'
// refresh period (33 ms) rounded up to the GUI's 8 ms grid: far sooner than a frame period.
constexpr uint32_t kNextService = 40;

// Frame k: pixel p is blue 10 k + p, green 0x20, red 0x40, opaque.
uint8_t blue_of(int frame, int pixel) {
    return uint8_t(10 * frame + pixel);
}

anim_bytes::Bytes three_frames(uint8_t fps, std::vector<anim_bytes::Section> sections = {}) {
    anim_bytes::File f;
    f.sections = sections;
    f.width = 2;
    f.height = 2;
    f.color_format = 2; // BGRA8888
    f.fps = fps;
    for (int k = 0; k < 3; k++) {
        anim_bytes::Frame frame{0x10, 0, {}, {}}; // every pixel, raw
        for (int p = 0; p < 4; p++)
            frame.pixels.insert(frame.pixels.end(), {blue_of(k, p), 0x20, 0x40, 0xFF});
        f.frames.push_back(frame);
    }
    return anim_bytes::build(f);
}

void write_file(const char* path, const anim_bytes::Bytes& bytes) {
    Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    File* f = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(f, bytes.data(), bytes.size()), bytes.size());
    storage_file_close(f);
    storage_file_free(f);
    vela_record_close(RECORD_STORAGE);
}

struct Shown {
    uint32_t tick;
    size_t index;
    uint32_t flags;
    uint8_t first_blue; // canvas pixel (0, 0) after the frame
};
std::vector<Shown> g_shown;

void on_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    EXPECT_EQ(context, &g_shown);
    g_shown.push_back({vela_get_tick(), info->index, info->flags, player->canvas_buf[0]});
}

// Waits ms of device time without the GUI lock.
void wait_unlocked(Gui* gui, uint32_t ms) {
    gui_unlock(gui);
    vela_delay_ms(ms);
    gui_lock(gui);
}

TEST(AnimPlayer, StepsOneFramePerPeriodAndLoopsTheDefaultSection) {
    const std::string image = storage_test::make_card();
    std::vector<Shown> after_250, after_470;
    uint32_t set_at = 0;
    bool loaded = false;
    int32_t canvas_w = 0, canvas_h = 0;
    std::vector<uint8_t> canvas;
    auto r = boot_gui(
        [&](Gui* gui) {
            write_file(kPath, three_frames(10));
            gui_lock(gui);
            g_shown.clear();
            AnimPlayer* player = anim_player_alloc(main_root(gui, GuiDisplayIdFront));
            anim_player_set_frame_callback(player, on_frame, &g_shown);
            set_at = vela_get_tick();
            loaded = anim_player_set_source(player, kPath);
            canvas_w = player->canvas_w;
            canvas_h = player->canvas_h;
            wait_unlocked(gui, 250);
            after_250 = g_shown;
            // The same path again changes nothing: the sequence goes on.
            EXPECT_TRUE(anim_player_set_source(player, kPath));
            wait_unlocked(gui, 220);
            after_470 = g_shown;
            canvas.assign(player->canvas_buf, player->canvas_buf + 16);
            widget_free(anim_player_get_base(player));
            gui_unlock(gui);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(canvas_w, 2);
    EXPECT_EQ(canvas_h, 2);
    // Due at the next timer service (t0 <= 40 ms), then every 104 ms: frames at t0 + 0, 104,
    // 208 (3 by 250 ms), + 312, 416 (5 by 470 ms) and the sixth not before 520.
    ASSERT_EQ(after_250.size(), 3u);
    ASSERT_EQ(after_470.size(), 5u);
    const size_t want_index[] = {0, 1, 2, 0, 1};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after_470[i].index, want_index[i]);
        EXPECT_EQ(after_470[i].first_blue, blue_of(int(want_index[i]), 0));
    }
    EXPECT_LE(after_470[0].tick - set_at, kNextService);
    for (size_t i = 1; i < 5; i++)
        EXPECT_EQ(after_470[i].tick - after_470[i - 1].tick, 104u) << i;
    EXPECT_TRUE(after_470[2].flags & AnimFileFrameFlagLast);
    EXPECT_TRUE(after_470[3].flags & AnimFileFrameFlagLooping);
    EXPECT_FALSE(after_470[4].flags & AnimFileFrameFlagLooping);
    // The canvas holds frame 1: pixel p blue 10 + p, green 0x20, red 0x40, alpha 255.
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(canvas[4 * p + 0], blue_of(1, p)) << p;
        EXPECT_EQ(canvas[4 * p + 1], 0x20);
        EXPECT_EQ(canvas[4 * p + 2], 0x40);
        EXPECT_EQ(canvas[4 * p + 3], 0xFF);
    }
}

TEST(AnimPlayer, PauseHoldsTheFrameStartShowsTheNextAtOnceAndASectionOnceFinishes) {
    const std::string image = storage_test::make_card();
    std::vector<Shown> before_pause, paused, started, finished;
    uint32_t start_at = 0;
    bool to_tail = false;
    auto r = boot_gui(
        [&](Gui* gui) {
            write_file(kPath, three_frames(10, {{"default", 0, 2}, {"tail", 1, 2}}));
            gui_lock(gui);
            g_shown.clear();
            AnimPlayer* player = anim_player_alloc(main_root(gui, GuiDisplayIdFront));
            anim_player_set_frame_callback(player, on_frame, &g_shown);
            EXPECT_TRUE(anim_player_set_source(player, kPath));
            wait_unlocked(gui, 150); // frames 0 and 1
            before_pause = g_shown;
            EXPECT_TRUE(anim_player_pause(player));
            wait_unlocked(gui, 300);
            paused = g_shown;
            start_at = vela_get_tick();
            EXPECT_TRUE(anim_player_start(player));
            wait_unlocked(gui, 50); // frame 2, due at once
            started = g_shown;
            // Played once from its start: 1, 2, then the end without a frame; the timer stops.
            to_tail = anim_player_set_section(player, AnimFilePlayFlagNone, "tail");
            wait_unlocked(gui, 600);
            finished = g_shown;
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagNone, "none"));
            gui_unlock(gui);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(before_pause.size(), 2u);
    EXPECT_EQ(paused.size(), 2u);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[2].index, 2u);
    EXPECT_LE(started[2].tick - start_at, kNextService);
    EXPECT_TRUE(to_tail);
    ASSERT_EQ(finished.size(), 6u);
    EXPECT_EQ(finished[3].first_blue, blue_of(1, 0));
    EXPECT_TRUE(finished[3].flags & AnimFileFrameFlagSwitchToRequested);
    EXPECT_EQ(finished[4].first_blue, blue_of(2, 0));
    EXPECT_TRUE(finished[4].flags & AnimFileFrameFlagLast);
    // The end: nothing rendered, frame 2 stays.
    EXPECT_TRUE(finished[5].flags & AnimFileFrameFlagFinished);
    EXPECT_EQ(finished[5].first_blue, blue_of(2, 0));
}

TEST(AnimPlayer, ASizedPlayerCutsItsCanvasOnlyWithTheIntermediateBuffer) {
    const std::string image = storage_test::make_card();
    struct Size {
        int32_t w, h;
    } plain_small{}, cut_small{}, cut_large{};
    auto r = boot_gui(
        [&](Gui* gui) {
            write_file(kPath, three_frames(10));
            gui_lock(gui);
            Widget* root = main_root(gui, GuiDisplayIdFront);
            // Without it the file renders its full 2 x 2 only: the canvas keeps that size.
            AnimPlayer* plain = anim_player_alloc(root);
            EXPECT_TRUE(anim_player_set_source(plain, kPath));
            widget_set_width(anim_player_get_base(plain), 1);
            widget_set_height(anim_player_get_base(plain), 1);
            lv_obj_update_layout(&plain->base.base);
            plain_small = {plain->canvas_w, plain->canvas_h};
            // With it: the player's size, at most the animation's.
            AnimPlayer* cut = anim_player_alloc(root);
            EXPECT_TRUE(
                anim_player_set_source_ex(cut, kPath, AnimPlayerOptionIntermediateInternalBuffer));
            widget_set_width(anim_player_get_base(cut), 1);
            widget_set_height(anim_player_get_base(cut), 2);
            lv_obj_update_layout(&cut->base.base);
            cut_small = {cut->canvas_w, cut->canvas_h};
            widget_set_width(anim_player_get_base(cut), 5);
            widget_set_height(anim_player_get_base(cut), 5);
            lv_obj_update_layout(&cut->base.base);
            cut_large = {cut->canvas_w, cut->canvas_h};
            gui_unlock(gui);
            vela_delay_ms(50); // frames render into the cut canvas
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(plain_small.w, 2);
    EXPECT_EQ(plain_small.h, 2);
    EXPECT_EQ(cut_small.w, 1);
    EXPECT_EQ(cut_small.h, 2);
    EXPECT_EQ(cut_large.w, 2);
    EXPECT_EQ(cut_large.h, 2);
}

TEST(AnimPlayer, AFrameRateOfZeroShowsTheFirstFrameAndStandsStill) {
    const std::string image = storage_test::make_card();
    std::vector<Shown> shown;
    bool loaded = false, started = false;
    auto r = boot_gui(
        [&](Gui* gui) {
            write_file(kPath, three_frames(0));
            gui_lock(gui);
            g_shown.clear();
            AnimPlayer* player = anim_player_alloc(main_root(gui, GuiDisplayIdFront));
            anim_player_set_frame_callback(player, on_frame, &g_shown);
            loaded = anim_player_set_source(player, kPath);
            wait_unlocked(gui, 300);
            started = anim_player_start(player);
            wait_unlocked(gui, 300);
            shown = g_shown;
            gui_unlock(gui);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(started);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].index, 0u);
    EXPECT_EQ(shown[0].first_blue, blue_of(0, 0));
}

TEST(AnimPlayer, AMissingFileShowsTheLoadErrorPicture) {
    bool loaded = true, started = true;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> canvas;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        g_shown.clear();
        AnimPlayer* player = anim_player_alloc(main_root(gui, GuiDisplayIdFront));
        anim_player_set_frame_callback(player, on_frame, &g_shown);
        loaded = anim_player_set_source(player, "/ext/apps_assets/shared/animations/none.anim");
        started = anim_player_start(player);
        w = player->canvas_w;
        h = player->canvas_h;
        canvas.assign(player->canvas_buf, player->canvas_buf + 9 * 9 * 4);
        wait_unlocked(gui, 100);
        EXPECT_TRUE(g_shown.empty());
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(started);
    ASSERT_EQ(w, 9);
    ASSERT_EQ(h, 9);
    // Magenta (blue 255, green 0, red 255, opaque) on the outline and both diagonals, clear
    // elsewhere.
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 9; x++) {
            bool set = x == 0 || y == 0 || x == 8 || y == 8 || x == y || x + y == 8;
            const uint8_t* px = &canvas[size_t(y * 9 + x) * 4];
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(px[0], set ? 255 : 0);
            EXPECT_EQ(px[1], 0);
            EXPECT_EQ(px[2], set ? 255 : 0);
            EXPECT_EQ(px[3], set ? 255 : 0);
        }
    }
    EXPECT_NE(r.log.find("Error! Enable ANIM_FILE_DETAILED_ERRORS for detail"), std::string::npos);
}

} // namespace
