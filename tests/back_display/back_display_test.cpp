// The back display service on the simulated device with the SSD1320 panel model: start-up, frames
// reaching the glass, the double buffer against the panel's frame-sync pulses, the panel's faults,
// and the PNG frames a run writes. Expected pixels come from the packing rule (the top four bits
// of each luminance byte) applied by the test itself, and what the panel shows from the panel
// model.
#include "back_display_boot.h"

#include <core/kernel.h>
#include <devices/back_panel/ssd1320_model.h>
#include <models/gpio/gpio_model.h>
#include <models/spi/spi_model.h>
#include <picture.h>
#include <sim/core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using back_display_test::boot;
namespace panel = sim::back_panel;

namespace {

constexpr unsigned kW = 160, kH = 80;
constexpr uint64_t kFrameBytes = 6400;

std::vector<uint8_t> pattern(unsigned seed) {
    std::vector<uint8_t> f(kW * kH);
    for (unsigned y = 0; y < kH; ++y)
        for (unsigned x = 0; x < kW; ++x)
            f[y * kW + x] = uint8_t(x * 7 + y * 13 + seed * 29);
    return f;
}

std::vector<uint8_t> uniform(uint8_t v) {
    return std::vector<uint8_t>(kW * kH, v);
}

std::vector<uint8_t> top_nibbles(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        out[i] = frame[i] >> 4;
    return out;
}

// Waits on the Test thread until the panel starts a frame.
void wait_for_frame_start() {
    const uint64_t seen = panel::model()->frames_started();
    while (panel::model()->frames_started() == seen)
        vela_delay_ms(1);
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

using Commands = std::vector<std::vector<uint8_t>>;

TEST(BackDisplay, StartUpInitialisesThePanelAndLightsIt) {
    Commands commands_seen;
    panel::Refusals refused;
    uint64_t commands = 0, data = 0;
    bool on = false, supply = false;
    uint8_t contrast = 0;
    auto r = boot([&](BackDisplaySrv* srv) {
        ASSERT_NE(srv, nullptr);
        refused = panel::model()->refusals();
        commands_seen = panel::model()->commands();
        commands = panel::model()->command_bytes();
        data = panel::model()->data_bytes();
        on = panel::model()->display_on();
        supply = panel::model()->supply_on();
        contrast = panel::model()->contrast();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(on);
    EXPECT_TRUE(supply);
    EXPECT_EQ(contrast, 25u);
    // The table's 47 command bytes (the 0xFF that ends it is not one), the clear's window (6),
    // display on (1), contrast (2); a stray 0xFF would have been an unknown command.
    EXPECT_EQ(commands, 47u + 6u + 1u + 2u);
    EXPECT_EQ(refused.unknown, 0u);
    EXPECT_EQ(refused.unpowered + refused.too_fast + refused.locked + refused.bad_window, 0u);
    EXPECT_EQ(data, kFrameBytes) << "the clear";
    // the board's table as listed for this panel, the clear's window, display on, contrast 25
    const Commands expected = {
        {0xAE},
        {0xD5, 0x22},
        {0xA8, 0x4F},
        {0xD3, 0x78},
        {0xA2, 0x00},
        {0xA1},
        {0xC0},
        {0xDA, 0x32},
        {0x81, 0x27},
        {0xBC, 0x0C},
        {0xD9, 0x62},
        {0xDB, 0x30},
        {0xAD, 0x10},
        {0xD8, 0xD5, 0xF0, 0x21},
        {0xBE,
         0x02,
         0x04,
         0x07,
         0x0A,
         0x0E,
         0x12,
         0x16,
         0x1B,
         0x1F,
         0x24,
         0x29,
         0x2F,
         0x34,
         0x3A,
         0x3F},
        {0x20, 0x00},
        {0xA4},
        {0xA6},
        {0x21, 0x00, 0x4F},
        {0x22, 0x00, 0x9F},
        {0xAF},
        {0x81, 25},
    };
    EXPECT_EQ(commands_seen, expected);
}

// The properties nobody in this system changes: each goes to the panel on the service thread.
TEST(BackDisplay, ContrastGreyTableAndSleep) {
    Commands after_start;
    bool on_asleep = true, supply_asleep = true, on_awake = false, supply_awake = false;
    uint64_t frames_asleep = 1;
    auto r = boot([&](BackDisplaySrv* srv) {
        const size_t start = panel::model()->commands().size();
        back_display_set_contrast(srv, BackDisplayContrast{0x80});
        const BackDisplayGammaTable table = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        back_display_set_gamma_table(srv, &table);
        vela_delay_ms(5);
        back_display_sleep_mode(srv, true);
        back_display_sleep_mode(srv, true);
        vela_delay_ms(5);
        on_asleep = panel::model()->display_on();
        supply_asleep = sim::gpio::level('D', 1);
        back_display_sleep_mode(srv, false);
        vela_delay_ms(5);
        const uint64_t f0 = panel::model()->frames_started();
        vela_delay_ms(30);
        frames_asleep = panel::model()->frames_started() - f0;
        back_display_sleep_mode(srv, false);
        vela_delay_ms(5);
        on_awake = panel::model()->display_on();
        supply_awake = sim::gpio::level('D', 1);
        const Commands& all = panel::model()->commands();
        after_start.assign(all.begin() + long(start), all.end());
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(on_asleep);
    EXPECT_FALSE(supply_asleep);
    EXPECT_EQ(frames_asleep, 0u) << "one of two sleep requests taken back: still asleep";
    EXPECT_TRUE(on_awake);
    EXPECT_TRUE(supply_awake);
    const Commands expected = {
        {0x81, 0x80},
        {0xBE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {0xAE}, // each sleep update sends the state again: two requests,
        {0xAE},
        {0xAE}, // one taken back (one holder left),
        {0xAF}, // the other taken back
    };
    EXPECT_EQ(after_start, expected);
}

TEST(BackDisplay, AFrameDrawnComesBackFromTheGlassAtFourBits) {
    const std::vector<uint8_t> frame = pattern(1);
    std::vector<uint8_t> shown;
    uint64_t data_before = 0, data_after = 0;
    auto r = boot([&](BackDisplaySrv* srv) {
        data_before = panel::model()->data_bytes();
        back_display_draw(srv, frame.data());
        vela_delay_ms(60); // a pulse, the write, and a whole scan after it
        shown = panel::model()->shown_levels();
        data_after = panel::model()->data_bytes();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(differing(shown, top_nibbles(frame)), 0u);
    EXPECT_EQ(data_after - data_before, kFrameBytes) << "exactly one full-frame write";
}

TEST(BackDisplay, TwoDrawsBeforeOnePulseWriteOnlyTheSecond) {
    const std::vector<uint8_t> first = uniform(0xA3), second = uniform(0x5C);
    uint64_t written = 0, written_later = 0;
    std::vector<uint8_t> ram_row0;
    auto r = boot(
        [&](BackDisplaySrv* srv) {
            wait_for_frame_start(); // 100 ms to the next pulse
            const uint64_t before = panel::model()->data_bytes();
            back_display_draw(srv, first.data());
            back_display_draw(srv, second.data());
            vela_delay_ms(150); // one pulse
            written = panel::model()->data_bytes() - before;
            for (unsigned c = 0; c < 80; ++c)
                ram_row0.push_back(panel::model()->ram(c, 0));
            vela_delay_ms(200); // two pulses without a new frame
            written_later = panel::model()->data_bytes() - before;
        },
        {{"back_panel.frame_hz", "10"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(written, kFrameBytes);
    EXPECT_EQ(ram_row0, std::vector<uint8_t>(80, 0x55));
    EXPECT_EQ(written_later, kFrameBytes) << "a pulse after no draw writes nothing";
}

// A draw waits for the next pulse, and the write then takes its 6406 bytes (window and frame) at
// the bus clock: the frame is in the panel's memory within one frame period plus one write. Drawn
// faster than the panel refreshes, frames are written at most once per pulse.
TEST(BackDisplay, LatencyAndFrameRate) {
    sim::Time latency = 0, write = 0;
    uint64_t frames = 0, pulses = 0;
    sim::Time period = 0, loop_time = 0;
    auto r = boot([&](BackDisplaySrv* srv) {
        period = panel::model()->frame_period();
        const std::vector<uint8_t> frame = pattern(2), other = pattern(3);
        wait_for_frame_start();
        vela_delay_ms(3);
        const uint64_t before = panel::model()->data_bytes();
        sim::spi_model(1)->clear_sent();
        const sim::Time t0 = sim::now();
        back_display_draw(srv, frame.data());
        while (panel::model()->data_bytes() < before + kFrameBytes)
            vela_delay_ms(1);
        const std::vector<sim::SpiModel::WireWord>& sent = sim::spi_model(1)->sent();
        if (sent.size() == kFrameBytes + 6) {
            latency = sent.back().time - t0;
            write = sent.back().time - sent.front().time;
        }
        // a new frame drawn, then a millisecond's wait, a thousand times
        const uint64_t start = panel::model()->data_bytes();
        const uint64_t frames_start = panel::model()->frames_started();
        const sim::Time loop_start = sim::now();
        for (unsigned i = 0; i < 1000; ++i) {
            back_display_draw(srv, i % 2 ? frame.data() : other.data());
            vela_delay_ms(1);
        }
        loop_time = sim::now() - loop_start;
        frames = (panel::model()->data_bytes() - start) / kFrameBytes;
        pulses = panel::model()->frames_started() - frames_start;
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // from the end of the first byte to the end of the last: 6405 bytes of 1.6 us at 5 MHz
    EXPECT_GE(write, 10248 * sim::kUs);
    EXPECT_LE(latency, period + write + 1 * sim::kMs);
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, pulses) << "at most one write per pulse";
    std::printf(
        "back display: draw to panel %.2f ms (write %.2f ms); 1000 draws in %.3f s of device "
        "time: %llu frames written at %llu pulses\n",
        double(latency) / 1e6,
        double(write) / 1e6,
        double(loop_time) / 1e9,
        static_cast<unsigned long long>(frames),
        static_cast<unsigned long long>(pulses));
}

// The panel's frame-sync line never pulses: every frame drawn is kept, none is written.
TEST(BackDisplayPanelFaults, NoFrameSyncKeepsFramesUnsent) {
    const std::vector<uint8_t> frame = pattern(4);
    uint64_t written = 1;
    bool dirty = false;
    std::vector<uint8_t> kept;
    auto r = boot(
        [&](BackDisplaySrv* srv) {
            const uint64_t before = panel::model()->data_bytes();
            back_display_draw(srv, frame.data());
            back_display_draw(srv, frame.data());
            vela_delay_ms(200);
            written = panel::model()->data_bytes() - before;
            dirty = srv->dirty;
            kept.assign(srv->send_buffer, srv->send_buffer + kFrameBytes);
        },
        {{"back_panel.fault", "no_fr"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(dirty);
    // what the service holds is the frame, packed: the first byte pairs pixels 0 and 1
    const uint8_t b0 = uint8_t((frame[0] >> 4) | (frame[1] >> 4) << 4);
    EXPECT_EQ(kept[0], b0);
}

// No logic supply: the controller takes nothing and never pulses; the service keeps its frames.
TEST(BackDisplayPanelFaults, UnpoweredControllerRefusesEveryByte) {
    const std::vector<uint8_t> frame = pattern(5);
    panel::Refusals refused;
    uint64_t taken = 1, frames = 1;
    bool dirty = false;
    auto r = boot(
        [&](BackDisplaySrv* srv) {
            back_display_draw(srv, frame.data());
            vela_delay_ms(100);
            refused = panel::model()->refusals();
            taken = panel::model()->data_bytes() + panel::model()->command_bytes();
            frames = panel::model()->frames_started();
            dirty = srv->dirty;
        },
        {{"back_panel.fault", "no_vdd"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(refused.unpowered, 47u + 6u + kFrameBytes + 1u + 2u) << "every byte of the start-up";
    EXPECT_TRUE(dirty);
}

// The supply enable never reaches the panel supply: the controller works and takes the frames,
// but the glass stays dark.
TEST(BackDisplayPanelFaults, SupplyStuckOffLeavesTheGlassDark) {
    const std::vector<uint8_t> frame = uniform(0xF0);
    uint64_t written = 0;
    std::vector<uint8_t> shown;
    bool pin_high = false;
    auto r = boot(
        [&](BackDisplaySrv* srv) {
            const uint64_t before = panel::model()->data_bytes();
            back_display_draw(srv, frame.data());
            vela_delay_ms(60);
            written = panel::model()->data_bytes() - before;
            shown = panel::model()->shown_levels();
            pin_high = sim::gpio::level('D', 1);
        },
        {{"back_panel.fault", "vcc_stuck_low"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(pin_high) << "the firmware did switch it on";
    EXPECT_EQ(written, kFrameBytes);
    EXPECT_EQ(shown, std::vector<uint8_t>(kW * kH, 0));
}

// --frames: a PNG at power-on (dark) and one each time the glass changes, named by device time in
// microseconds; each the panel's picture with every pixel a 4 x 4 square.
TEST(BackDisplayFrames, EachChangeOfTheGlassIsOnePng) {
    const std::string dir = std::string(std::getenv("TEST_TMPDIR")) + "/back_display_frames";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> first = uniform(0xF0), second = pattern(6);
    std::vector<uint8_t> picture_first, picture_second;
    sim::Time drawn_first = 0, drawn_second = 0;
    auto r = boot(
        [&](BackDisplaySrv* srv) {
            drawn_first = sim::now();
            back_display_draw(srv, first.data());
            vela_delay_ms(60);
            picture_first = panel::model()->panel_picture();
            drawn_second = sim::now();
            back_display_draw(srv, second.data());
            vela_delay_ms(60);
            picture_second = panel::model()->panel_picture();
        },
        {},
        true,
        dir);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    std::vector<std::pair<uint64_t, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("front-", 0) == 0)
            continue; // the matrix is on the board too
        ASSERT_EQ(name.rfind("back-", 0), 0u) << name;
        ASSERT_EQ(name.substr(name.size() - 4), ".png") << name;
        files.emplace_back(std::stoull(name.substr(5, name.size() - 9)), e.path().string());
    }
    std::sort(files.begin(), files.end());
    // power-on (dark), then each frame once: writing a frame across two scans shows it once, the
    // second scan finishing what the first began
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, 0u);
    auto expect_png = [](const std::string& path, const std::vector<uint8_t>& rgb) {
        std::optional<vela_picture::Picture> png = vela_picture::read_png(path);
        ASSERT_TRUE(png) << path;
        ASSERT_EQ(png->width, 640);
        ASSERT_EQ(png->height, 320);
        ASSERT_EQ(png->channels, 3);
        size_t wrong = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c)
                    wrong += png->at(x, y)[c] != rgb[(size_t(y / 4) * kW + x / 4) * 3 + c];
        EXPECT_EQ(wrong, 0u) << path;
    };
    expect_png(files[0].second, std::vector<uint8_t>(kW * kH * 3, 0));
    expect_png(files.back().second, picture_second);
    // the last file before the second draw shows the first frame complete
    size_t k = 0;
    while (k + 1 < files.size() && files[k + 1].first * sim::kUs < drawn_second)
        ++k;
    EXPECT_GT(files[k].first * sim::kUs, drawn_first);
    expect_png(files[k].second, picture_first);
}

} // namespace
