// The SSD1320 panel model driven through the firmware's SPI bus and the controller's driver (no
// service): the memory window and its auto-increment, the mapping of memory to the glass under
// remap, offset, multiplex and COM direction, contrast, display off, the frame-sync pulses, and
// what the controller refuses. Expected addresses and glass positions are worked out by hand
// from the command values and the board's mounting (glass row g on COM 40 + g, glass column x on
// segment 159 - x).
#include "back_display_boot.h"

#include <core/kernel.h>
#include <devices/back_panel/ssd1320_model.h>
#include <models/gpio/gpio_model.h>
#include <ssd1320.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>
#include <vela_hal_spi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

using back_display_test::boot;
namespace panel = sim::back_panel;

namespace {

VelaHalSpiBusHandle* const kBus = &vela_hal_spi_bus_handle_back_display;

void command(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> b(bytes);
    ssd1320_send_command(kBus, b.data(), b.size());
}

void data(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> b(bytes);
    vela_hal_gpio_write(&gpio_back_display_dc, true);
    vela_hal_spi_acquire(kBus);
    vela_hal_spi_bus_tx(kBus, b.data(), b.size(), 100);
    vela_hal_spi_release(kBus);
}

vela_test::Result
boot_driver(std::function<void()> body, std::map<std::string, std::string> s = {}) {
    return boot([body](BackDisplaySrv*) { body(); }, std::move(s), false);
}

struct Written {
    unsigned column, row;
    uint8_t value;
};

struct WindowCase {
    const char* name;
    uint8_t mode;
    std::vector<Written> expect;
};

// Window columns 2..3, rows 5..6, five bytes 0x11..0x55: the fifth wraps to the window's start.
const WindowCase kWindowCases[] = {
    {"horizontal", 0x00, {{2, 5, 0x55}, {3, 5, 0x22}, {2, 6, 0x33}, {3, 6, 0x44}, {4, 5, 0}}},
    {"vertical", 0x01, {{2, 5, 0x55}, {2, 6, 0x22}, {3, 5, 0x33}, {3, 6, 0x44}, {2, 7, 0}}},
};
class BackPanelWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BackPanelWindow, AutoIncrementAndWrap) {
    const WindowCase& c = GetParam();
    {
        std::vector<uint8_t> got;
        auto r = boot_driver([&] {
            vela_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
            command({0x20, c.mode});
            command({0x21, 0x02, 0x03});
            command({0x22, 0x05, 0x06});
            data({0x11, 0x22, 0x33, 0x44, 0x55});
            for (const Written& w : c.expect)
                got.push_back(panel::model()->ram(w.column, w.row));
        });
        ASSERT_TRUE(r.body_returned) << c.name << ": " << r.boot.message << "\n" << r.log;
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(got[i], c.expect[i].value)
                << c.name << " byte at (" << c.expect[i].column << ", " << c.expect[i].row << ")";
    }
}
INSTANTIATE_TEST_SUITE_P(
    Modes, BackPanelWindow, ::testing::ValuesIn(kWindowCases), [](const auto& i) {
        return std::string(i.param.name);
    });

struct MapCase {
    const char* name;
    std::vector<std::vector<uint8_t>> commands; // after the board's initialisation
    unsigned x, y;                              // where memory pixel (0, 0) shows; x 999: nowhere
};

// Memory pixel 0 of row 0 at level 15, everything else 0; where does the glass show it?
const MapCase kMapCases[] = {
    {"board set-up", {}, 0, 0},
    // segment remap off: pixel 0 on segment 0, the glass's right edge
    {"segment remap off", {{0xA0}}, 159, 0},
    // COM scan remapped: scan row 0 on COM 159 - ((0 - 120) mod 160) = 119, glass row 79
    {"COM remapped", {{0xC8}}, 0, 79},
    // offset 0: scan row k on COM k; memory row 0 on COM 0, above the glass (COM 40..119)
    {"offset 0", {{0xD3, 0x00}}, 999, 0},
    // start line 2: scan row k shows memory row k + 2; row 0 is scan row 158, past 80 rows
    {"start line 2", {{0xA2, 0x02}}, 999, 0},
    // start line 158: memory row 0 is scan row 2, glass row 2
    {"start line 158", {{0xA2, 0x9E}}, 0, 2},
};
class BackPanelMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(BackPanelMapping, WhereMemoryPixelZeroShows) {
    const MapCase& c = GetParam();
    {
        std::vector<uint8_t> shown;
        auto r = boot_driver([&] {
            ssd1320_init();
            for (const std::vector<uint8_t>& cmd : c.commands)
                ssd1320_send_command(kBus, cmd.data(), cmd.size());
            command({0x21, 0x00, 0x00});
            command({0x22, 0x00, 0x00});
            data({0x0F});
            vela_delay_ms(30); // two whole scans
            shown = panel::model()->shown_levels();
        });
        ASSERT_TRUE(r.body_returned) << c.name << ": " << r.boot.message << "\n" << r.log;
        unsigned lit = 0;
        for (uint8_t v : shown)
            lit += v != 0;
        if (c.x == 999) {
            EXPECT_EQ(lit, 0u) << c.name;
            return;
        }
        EXPECT_EQ(lit, 1u) << c.name;
        EXPECT_EQ(shown[c.y * 160 + c.x], 15u) << c.name;
    }
}
INSTANTIATE_TEST_SUITE_P(
    SetUps, BackPanelMapping, ::testing::ValuesIn(kMapCases), [](const auto& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// 40 rows multiplexed: scan rows 0..39 reach glass rows 0..39; the rest of the glass is dark.
TEST(BackPanelModel, MultiplexRatioDarkensRowsOutsideTheScan) {
    std::vector<uint8_t> shown;
    auto r = boot_driver([&] {
        ssd1320_init();
        command({0xA8, 0x27});
        command({0xA5}); // every scanned pixel lit
        vela_delay_ms(30);
        shown = panel::model()->shown_levels();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(shown[39 * 160 + 5], 15u);
    EXPECT_EQ(shown[40 * 160 + 5], 0u);
    EXPECT_EQ(shown[79 * 160 + 159], 0u);
}

TEST(BackPanelModel, InverseContrastAndDisplayOff) {
    std::vector<uint8_t> inverse, off;
    std::vector<uint8_t> rgb_full, rgb_zero;
    uint64_t frames_off_start = 0, frames_off_end = 0;
    auto r = boot_driver([&] {
        ssd1320_init();
        command({0xA7});
        vela_delay_ms(15);
        inverse = panel::model()->shown_levels();
        command({0x81, 0xFF});
        rgb_full = panel::model()->panel_picture();
        command({0x81, 0x00});
        rgb_zero = panel::model()->panel_picture();
        command({0xAE});
        frames_off_start = panel::model()->frames_started();
        vela_delay_ms(50);
        frames_off_end = panel::model()->frames_started();
        off = panel::model()->shown_levels();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(inverse, std::vector<uint8_t>(160 * 80, 15)) << "cleared memory, inverted";
    // full contrast, the brightest grey level: full light
    EXPECT_EQ(rgb_full[0], 255u);
    EXPECT_LT(rgb_zero[0], rgb_full[0]);
    EXPECT_EQ(off, std::vector<uint8_t>(160 * 80, 0));
    EXPECT_EQ(frames_off_end, frames_off_start) << "no frames while the display is off";
}

// FR: one rising edge per frame, 10 ms apart at the default 100 Hz, each high for one row time
// (10 ms / 80 rows = 125 us).
TEST(BackPanelModel, FrameSyncPulsesAtTheRefreshRate) {
    std::vector<sim::gpio::Edge> edges;
    auto r = boot_driver([&] {
        ssd1320_init();
        vela_delay_ms(100);
        edges = sim::gpio::history('D', 4);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    std::vector<sim::Time> rises;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (!edges[i].level)
            continue;
        rises.push_back(edges[i].time);
        if (i + 1 < edges.size()) {
            EXPECT_EQ(edges[i + 1].time - edges[i].time, 125 * sim::kUs);
        }
    }
    ASSERT_GE(rises.size(), 9u);
    for (size_t i = 1; i < rises.size(); ++i)
        EXPECT_EQ(rises[i] - rises[i - 1], 10 * sim::kMs);
}

TEST(BackPanelModel, RefusesUnknownCommandsAndLockedOnes) {
    panel::Refusals refused;
    uint8_t contrast = 0;
    auto r = boot_driver([&] {
        vela_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        command({0x00});
        command({0xFF});
        command({0x81, 0x40}); // still decoded as a command after the refusals
        command({0xFD, 0x16}); // lock
        command({0x81, 0x90});
        command({0xFD, 0x12}); // unlock
        contrast = panel::model()->contrast();
        refused = panel::model()->refusals();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(refused.unknown, 2u);
    EXPECT_EQ(refused.locked, 1u);
    EXPECT_EQ(contrast, 0x40u);
}

// The bus at 80 MHz (PCLK2 / 2) is eight times what the controller takes: nothing gets in.
TEST(BackPanelModel, RefusesAClockAboveItsLimit) {
    panel::Refusals refused;
    uint8_t stored = 0xEE;
    auto r = boot_driver([&] {
        vela_hal_gpio_write(&gpio_back_display_dc, true);
        vela_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        vela_hal_spi_acquire(kBus);
        CLEAR_BIT(SPI1->CR1, SPI_CR1_SPE);
        MODIFY_REG(SPI1->CFG1, SPI_CFG1_MBR, 0u);
        SET_BIT(SPI1->CR1, SPI_CR1_SPE);
        SET_BIT(SPI1->CR1, SPI_CR1_CSTART);
        const uint8_t bytes[3] = {1, 2, 3};
        vela_hal_spi_bus_tx(kBus, bytes, sizeof(bytes), 100);
        vela_hal_spi_release(kBus);
        refused = panel::model()->refusals();
        stored = panel::model()->ram(0, 0);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(refused.too_fast, 3u);
    EXPECT_EQ(stored, 0u);
}

// The walk sends each record as one command and stops at the end mark: what follows it and the
// mark itself never reach the wire; a delay record waits its milliseconds.
TEST(BackPanelModel, InitialisationWalkStopsAtItsEnd) {
    std::vector<sim::SpiModel::WireWord> sent;
    sim::Time t_first = 0;
    auto r = boot_driver([&] {
        vela_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        const uint8_t table[] = {1, 0x81, 0x33, 0xFE, 7, 0, 0xA7, 0xFF, 0, 0xAF};
        sim::spi_model(1)->clear_sent();
        t_first = sim::now();
        ssd1320_send_init_sequence(table, sizeof(table));
        sent = sim::spi_model(1)->sent();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data, 0x81u);
    EXPECT_EQ(sent[1].data, 0x33u);
    EXPECT_EQ(sent[2].data, 0xA7u);
    EXPECT_GE(sent[2].time - sent[1].time, 7 * sim::kMs);
}

struct BadTable {
    const char* name;
    std::vector<uint8_t> table;
};

const BadTable kBadTables[] = {
    {"no_end_mark", {0, 0xAE}},
    {"length_above_15", {16, 0xAE, 0xFF}},
    {"record_past_the_end", {3, 0x81, 0x10}},
};
class BackPanelBadTable : public ::testing::TestWithParam<BadTable> {};

TEST_P(BackPanelBadTable, InitialisationWalkCrashes) {
    const BadTable& c = GetParam();
    {
        auto r = boot_driver([&] {
            vela_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
            ssd1320_send_init_sequence(c.table.data(), c.table.size());
        });
        EXPECT_TRUE(vela_test::crashed_with(r, "vela_assert failed")) << c.name;
    }
}
INSTANTIATE_TEST_SUITE_P(
    Tables, BackPanelBadTable, ::testing::ValuesIn(kBadTables), [](const auto& i) {
        return std::string(i.param.name);
    });

} // namespace
