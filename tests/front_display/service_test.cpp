// The front display service with the power service on the simulated device, against the chip
// models: what the LED driver chain took (configuration, commands, frame memory) and showed,
// the row drivers' line patterns, the supply line, and the messages the service received.
// Expected values are the chips' register values and the row table as literals, a gamma table
// computed here in float32 independently of the firmware, and the frames the test drew.
#include <front_display_i.h>

#include <core/kernel.h>
#include <core/record.h>
#include <devices/front_panel/front_panel_model.h>
#include <firmware_applications.h>
#include <storage.h>
#include <models/gpio/gpio_model.h>
#include <models/octospi/octospi_model.h>
#include <models/tim/tim_model.h>
#include <vela_hal.h>
#include <vela_test.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<FrontDisplayMessageType> g_posted;
VelaMessageQueue* g_watched = nullptr;

} // namespace

extern "C" VelaStatus
__real_vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout);
extern "C" VelaStatus
__wrap_vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout) {
    if (queue && queue == g_watched)
        g_posted.push_back(static_cast<const FrontDisplayMessage*>(msg)->type);
    return __real_vela_message_queue_put(queue, msg, timeout);
}

namespace {

constexpr unsigned kPixels = 72 * 16;

vela_test::Result boot(
    const std::map<std::string, std::string>& settings,
    std::function<void(FrontDisplaySrv*)> body,
    double time_limit_s = 20) {
    vela_test::Options options;
    options.boot.settings = settings;
    options.boot.time_limit_s = time_limit_s;
    options.stack_size = 16384;
    options.before_scheduler = [] { vela_hal_init_early(); };
    return vela_test::boot_with_body(
        [body] {
            vela_hal_init();
            static const KestrelInternalApplication power_row = {
                power_srv_app,
                "PowerSrv",
                "power_srv",
                2048,
                KestrelInternalApplicationFlagDefault};
            static const KestrelInternalApplication front_row = {
                front_display_srv,
                "FrontDisplaySrv",
                "front_display",
                4096,
                KestrelInternalApplicationFlagDefault};
            // the power service loads its calibration through the storage service (no card here)
            static const KestrelInternalApplication storage_row = {
                storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault};
            run_service(&storage_row);
            run_service(&power_row);
            run_service(&front_row);
            auto* srv = static_cast<FrontDisplaySrv*>(vela_record_open(RECORD_FRONT_DISPLAY));
            g_watched = srv->message_queue;
            body(srv);
        },
        options);
}

// The gamma table at 100 %, worked out here: ceilf(65535 * (i / 255)^2.8) in float32.
std::vector<uint16_t> gamma100() {
    std::vector<uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i)
        t[i] = uint16_t(std::ceil(65535.0f * std::pow(float(i) / 255.0f, 2.8f)));
    return t;
}

// The 8-bit value whose gamma entry is nearest to a PWM value.
unsigned inverse(const std::vector<uint16_t>& table, uint16_t pwm) {
    unsigned best = 0;
    for (unsigned i = 1; i < 256; ++i)
        if (std::abs(int(table[i]) - int(pwm)) < std::abs(int(table[best]) - int(pwm)))
            best = i;
    return best;
}

// Channel values whose gamma entries are all distinct, so the inverse is exact.
const uint8_t kLevels[] = {0, 10, 32, 64, 100, 128, 160, 192, 200, 230, 254, 255};

std::vector<uint8_t> pattern(unsigned seed) {
    std::vector<uint8_t> f(kPixels * 3);
    // a pattern without period along rows or columns, so a pixel sent to a wrong place shows
    for (unsigned p = 0; p < kPixels; ++p) {
        const unsigned x = p % 72, y = p / 72;
        for (unsigned c = 0; c < 3; ++c)
            f[3 * p + c] = kLevels[(x * x + 3 * y * y + 5 * x * y + 7 * c + seed) % 12];
    }
    return f;
}

// Waits (device time) until cond holds, at most ms.
bool wait_for(const std::function<bool()>& cond, uint32_t ms = 200) {
    for (uint32_t t = 0; t < ms; ++t) {
        if (cond())
            return true;
        vela_delay_ms(1);
    }
    return cond();
}

// The picture the frame should show, through the independent gamma inverse.
::testing::AssertionResult shows(const std::vector<uint8_t>& frame) {
    const auto table = gamma100();
    const auto& pic = sim::front_panel::picture();
    for (unsigned p = 0; p < kPixels; ++p) {
        const unsigned b = inverse(table, pic[p].b), g = inverse(table, pic[p].g),
                       r = inverse(table, pic[p].r);
        if (b != frame[3 * p] || g != frame[3 * p + 1] || r != frame[3 * p + 2])
            return ::testing::AssertionFailure()
                   << "pixel (" << p % 72 << ", " << p / 72 << ") shows b " << b << " g " << g
                   << " r " << r << ", drawn " << unsigned(frame[3 * p]) << " "
                   << unsigned(frame[3 * p + 1]) << " " << unsigned(frame[3 * p + 2]);
    }
    return ::testing::AssertionSuccess();
}

unsigned count(const std::vector<FrontDisplayMessageType>& v, FrontDisplayMessageType type) {
    unsigned n = 0;
    for (auto t : v)
        n += t == type;
    return n;
}

TEST(FrontDisplayStart, ConfiguresTheChipsAndLightsTheRowsAfterTheStartupFrames) {
    auto r = boot({}, [](FrontDisplaySrv* srv) {
        EXPECT_TRUE(srv->enabled);
        // the five register writes and the first blank frame by polling, then ten frames with
        // a VSYNC each and the eleventh, whose completion lit the rows
        EXPECT_EQ(sim::octospi1_model()->transfers_done(), 5u + 1u + 11u);
        EXPECT_EQ(sim::front_panel::commands(3), 10u); // VSYNC
        EXPECT_EQ(sim::front_panel::commands(1), 12u * 384u);
        EXPECT_EQ(sim::front_panel::refused(), 0u);
        const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_EQ(sim::front_panel::config(c, 1), 0x1730) << "chip " << c;
            EXPECT_EQ(sim::front_panel::config(c, 2), cfg2[c]) << "chip " << c;
            EXPECT_EQ(sim::front_panel::config(c, 3), 0x41F7) << "chip " << c;
            EXPECT_EQ(sim::front_panel::config(c, 4), 0x4001) << "chip " << c;
            EXPECT_TRUE(sim::front_panel::operating(c)) << "chip " << c;
        }
        // the start-up transfers were none of them reported as done to the service
        EXPECT_EQ(count(g_posted, FrontDisplayMessageTypeDrawEnd), 0u);
        EXPECT_FALSE(srv->send_in_progress);
        // one scan cycle later every line pattern is the row table's, in its order
        vela_delay_ms(1);
        const std::vector<uint8_t> table = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                            22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};
        const auto seen = sim::front_panel::row_patterns();
        ASSERT_EQ(seen.size(), 24u);
        size_t at = 0;
        while (at < 24 && table[at] != seen[0])
            ++at;
        ASSERT_LT(at, 24u) << "pattern " << unsigned(seen[0]) << " is not in the table";
        for (size_t i = 0; i < 24; ++i)
            EXPECT_EQ(seen[i], table[(at + i) % 24]) << "line " << i;
        EXPECT_TRUE(sim::front_panel::lit());
        // each line has its grayscale burst of 138 pulses
        EXPECT_GT(sim::front_panel::gclk_pulses(), 0u);
        EXPECT_EQ(sim::front_panel::gclk_pulses() % 138, 0u);
        EXPECT_EQ(sim::tim8_model()->blocked_outputs(), 0u);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplayFrames, ADrawnFrameComesBackFromTheChipsThroughTheGamma) {
    auto r = boot({}, [](FrontDisplaySrv* srv) {
        const auto frame = pattern(0);
        const uint64_t before = sim::front_panel::picture_changes();
        front_display_draw(srv, frame.data());
        ASSERT_TRUE(wait_for([&] { return sim::front_panel::picture_changes() > before; }));
        EXPECT_TRUE(shows(frame));
        ASSERT_TRUE(wait_for([&] { return !srv->send_in_progress; }));
        EXPECT_EQ(count(g_posted, FrontDisplayMessageTypeDrawEnd), 1u);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplayFrames, TwoDrawsDuringATransferSendOnlyTheSecond) {
    auto r = boot({}, [](FrontDisplaySrv* srv) {
        const auto first = pattern(0), second = pattern(1), third = pattern(2);
        const unsigned done = sim::octospi1_model()->transfers_done();
        front_display_draw(srv, first.data());
        ASSERT_TRUE(srv->send_in_progress);
        front_display_draw(srv, second.data());
        front_display_draw(srv, third.data());
        ASSERT_TRUE(wait_for([&] {
            return sim::octospi1_model()->transfers_done() == done + 2 && !srv->send_in_progress;
        }));
        vela_delay_ms(20);
        EXPECT_EQ(sim::octospi1_model()->transfers_done(), done + 2);
        EXPECT_TRUE(shows(third));
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplaySleep, SleepPassesThroughOffAndOnAndComesBackBlack) {
    auto r = boot({}, [](FrontDisplaySrv* srv) {
        const auto frame = pattern(3);
        front_display_draw(srv, frame.data());
        ASSERT_TRUE(wait_for([&] { return !srv->send_in_progress; }));
        ASSERT_TRUE(shows(frame));
        g_posted.clear();
        const size_t edges = sim::gpio::history('E', 3).size();

        front_display_sleep_mode(srv, true);
        ASSERT_TRUE(wait_for([&] { return !srv->enabled; }));
        EXPECT_FALSE(sim::gpio::level('E', 3));
        EXPECT_FALSE(sim::front_panel::powered());
        EXPECT_FALSE(sim::tim5_model()->counting()); // the scan released
        const std::vector<FrontDisplayMessageType> to_sleep = {
            FrontDisplayMessageTypeSleep,
            FrontDisplayMessageTypeDrawEnd, // the black frame
            FrontDisplayMessageTypeOff,     // the supply line's own falling edge
        };
        EXPECT_EQ(g_posted, to_sleep);

        g_posted.clear();
        front_display_sleep_mode(srv, false);
        ASSERT_TRUE(wait_for([&] { return srv->enabled && sim::front_panel::lit(); }, 500));
        const std::vector<FrontDisplayMessageType> to_wake = {
            FrontDisplayMessageTypeSleep,
            FrontDisplayMessageTypeOn, // the rising edge
        };
        ASSERT_GE(g_posted.size(), 2u);
        EXPECT_EQ(
            std::vector<FrontDisplayMessageType>(g_posted.begin(), g_posted.begin() + 2), to_wake);
        // the supply went down for the black frame, up for the wake, then down and up again
        // 50 ms apart for the reset
        const auto& h = sim::gpio::history('E', 3);
        ASSERT_EQ(h.size(), edges + 4);
        EXPECT_FALSE(h[edges].level);
        EXPECT_TRUE(h[edges + 1].level);
        EXPECT_FALSE(h[edges + 2].level);
        EXPECT_TRUE(h[edges + 3].level);
        // (a delay of 50 ticks: at least 50 ms, less than one tick more)
        EXPECT_GE(h[edges + 3].time - h[edges + 2].time, 50 * sim::kMs);
        EXPECT_LT(h[edges + 3].time - h[edges + 2].time, 51 * sim::kMs);
        // the panel came back configured, and black (the frame was cleared for the sleep)
        EXPECT_EQ(sim::front_panel::config(1, 2), 0x73FF);
        ASSERT_TRUE(wait_for([&] { return !srv->send_in_progress; }));
        EXPECT_TRUE(shows(std::vector<uint8_t>(kPixels * 3, 0)));
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplayFaults, ATransferThatNeverCompletesHoldsLaterFrames) {
    // transfer 18 is the first the service sends after the 17 of the start
    auto r = boot({{"octospi1.fault.stall_from", "18"}}, [](FrontDisplaySrv* srv) {
        ASSERT_TRUE(srv->enabled);
        const auto first = pattern(0), second = pattern(1);
        front_display_draw(srv, first.data());
        vela_delay_ms(50);
        EXPECT_TRUE(srv->send_in_progress);
        front_display_draw(srv, second.data());
        vela_delay_ms(50);
        EXPECT_TRUE(srv->send_in_progress);
        EXPECT_TRUE(srv->need_update);
        EXPECT_EQ(sim::octospi1_model()->transfers_started(), 18u);
        EXPECT_EQ(memcmp(srv->last_frame, second.data(), second.size()), 0);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplayFaults, ChipsThatNeverTakeATransferLeaveTheServiceUpButDark) {
    auto r = boot({{"octospi1.fault.stall_from", "1"}}, [](FrontDisplaySrv* srv) {
        EXPECT_FALSE(srv->enabled);
        EXPECT_FALSE(sim::front_panel::lit());
        // the hardware is released, and frames are still taken (stored)
        EXPECT_FALSE(sim::tim5_model()->counting());
        const auto frame = pattern(0);
        front_display_draw(srv, frame.data());
        EXPECT_EQ(memcmp(srv->last_frame, frame.data(), frame.size()), 0);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_NE(r.log.find("LED driver set-up transfer timed out"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Front Display Service started"), std::string::npos) << r.log;
}

TEST(FrontDisplayFaults, AStuckSupplyLineRunsTheScanWithADarkPanel) {
    auto r = boot({{"front_panel.supply_stuck", "low"}}, [](FrontDisplaySrv* srv) {
        // nothing reads the line at start: the service runs, the unpowered chips show nothing
        EXPECT_TRUE(srv->enabled);
        EXPECT_FALSE(sim::front_panel::powered());
        EXPECT_FALSE(sim::front_panel::lit());
        // the sleep's supply switch makes no edge, so no Off comes and the scan goes on
        g_posted.clear();
        front_display_sleep_mode(srv, true);
        vela_delay_ms(50);
        EXPECT_EQ(count(g_posted, FrontDisplayMessageTypeOff), 0u);
        EXPECT_TRUE(srv->enabled);
        EXPECT_TRUE(sim::tim5_model()->counting());
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(FrontDisplayBoot, WithChipsThatNeverCompleteTheRecordIsStillPublished) {
    vela_test::Options options;
    options.boot.settings = {{"octospi1.fault.stall_from", "1"}};
    options.boot.time_limit_s = 5;
    options.until_log = "Front Display Service started";
    auto r = vela_test::boot_full(options);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << r.log;
    EXPECT_NE(r.log.find("Front Display Service started"), std::string::npos) << r.log;
}

} // namespace
