// The co-processor reset as seen on its reset (PA4) and boot-select (PC7) lines in device time.
#include <vela_test.h>

#include <vela_hal_power_917.h>
#include <vela_hal_resources.h>

#include "models/gpio/gpio_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Boots the firmware, calls the co-processor reset once and measures the edges it leaves on the
// two lines in simulated time. run() does the boot and returns a Trace with the edges, the final
// pin modes and the start and end of the call. The tests then compare pulse widths and order for
// the boot loader and the application.
struct Trace {
    std::vector<sim::gpio::Edge> reset, boot_select;
    unsigned reset_mode = 0, boot_select_mode = 0;
    sim::Time start = 0, end = 0;
};

// Drops edges from the set-up, such as those of the early resource init, and keeps an edge at
// exactly t.
std::vector<sim::gpio::Edge> since(const std::vector<sim::gpio::Edge>& all, sim::Time t) {
    std::vector<sim::gpio::Edge> out;
    for (const auto& e : all) {
        if (e.time >= t)
            out.push_back(e);
    }
    return out;
}

Trace run(bool to_dfu) {
    Trace t;
    vela_test::Options options;
    options.before_scheduler = [] {
        vela_hal_resources_init_early();
        // The co-processor's pull-ups hold both lines high while nobody drives them.
        sim::gpio::drive('A', 4, true);
        sim::gpio::drive('C', 7, true);
    };
    auto r = vela_test::boot_with_body(
        [&] {
            t.start = sim::now();
            vela_hal_power_reset_917(to_dfu);
            t.end = sim::now();
            // The start time must be taken before the reset call, as it separates the edges of
            // that call from earlier ones.
            t.reset = since(sim::gpio::history('A', 4), t.start);
            t.boot_select = since(sim::gpio::history('C', 7), t.start);
            t.reset_mode = sim::gpio::mode('A', 4);
            t.boot_select_mode = sim::gpio::mode('C', 7);
        },
        options);
    // A fatal assertion cannot be used in a function that returns a value, so a failed boot is
    // recorded here and the trace is still returned.
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return t;
}

// Analog is mode 3 in the GPIO mode register; the firmware must end up driving neither line.
constexpr unsigned kAnalog = 3;

TEST(CoprocessorReset, IntoTheBootLoader) {
    Trace t = run(true);
    // Fatal, because the checks below index both edges.
    ASSERT_EQ(t.reset.size(), 2u);
    ASSERT_EQ(t.boot_select.size(), 2u);
    EXPECT_FALSE(t.reset[0].level);
    EXPECT_TRUE(t.reset[1].level);
    EXPECT_FALSE(t.boot_select[0].level);
    EXPECT_TRUE(t.boot_select[1].level);

    sim::Time pulse = t.reset[1].time - t.reset[0].time;
    sim::Time select_low = t.boot_select[1].time - t.boot_select[0].time;
    EXPECT_GE(pulse, 20 * sim::kMs);
    EXPECT_LE(pulse, 21 * sim::kMs + 100 * sim::kUs);
    EXPECT_LE(t.boot_select[0].time, t.reset[0].time) << "boot-select low before the pulse";
    // Boot-select has to stay low far longer than the reset pulse of about 20 ms, so it is still
    // low after the co-processor leaves reset.
    EXPECT_GE(select_low, 170 * sim::kMs);
    EXPECT_LE(select_low, 172 * sim::kMs + 100 * sim::kUs);
    EXPECT_EQ(t.reset_mode, kAnalog);
    EXPECT_EQ(t.boot_select_mode, kAnalog);
}

TEST(CoprocessorReset, IntoTheApplication) {
    Trace t = run(false);
    ASSERT_EQ(t.reset.size(), 2u);
    sim::Time pulse = t.reset[1].time - t.reset[0].time;
    EXPECT_GE(pulse, 20 * sim::kMs);
    EXPECT_LE(pulse, 21 * sim::kMs + 100 * sim::kUs);
    EXPECT_TRUE(t.boot_select.empty()) << "the boot-select line stays high throughout";
    // The whole call takes little more than the pulse, so the long boot-select wait belongs to the
    // boot loader path alone.
    EXPECT_LE(t.end - t.start, 22 * sim::kMs);
    EXPECT_EQ(t.reset_mode, kAnalog);
    EXPECT_EQ(t.boot_select_mode, kAnalog);
}

} // namespace
