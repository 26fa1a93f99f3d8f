// Tickless sleep of the bare core: with a kernel's hooks registered, SysTick wraps during a WFI
// in thread mode are counted instead of taken, up to the number the hooks allow; the count is
// handed over before any handler runs, and a wrap at the very instant of the wake is still taken.
// SysTick runs at 1 ms (4000 cycles of the 4 MHz reset clock) from the write that starts it.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace simtest;

namespace {

constexpr int kLine = 12;
std::vector<std::string> g_trace;
sim::Time g_t0 = 0;
uint32_t g_allowance = 0;

std::string at_ms() {
    sim::Time d = sim::now() - g_t0;
    return std::to_string(d / sim::kMs) + "." + std::to_string(d % sim::kMs / 100000);
}

uint32_t ticks_to_skip() {
    return g_allowance;
}
void skipped(uint32_t n) {
    g_trace.push_back("skipped " + std::to_string(n) + " @" + at_ms());
}

struct SleepCase {
    const char* name;
    uint32_t allowance;
    sim::Time line_at; // after SysTick starts; 0: no line
    bool hooks;
    std::vector<std::string> expected;
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class SimTickless : public ::testing::TestWithParam<SleepCase> {};

sim::BootOptions tickless_on() {
    sim::BootOptions options;
    options.settings["cpu.tickless_idle"] = "1";
    return options;
}

TEST_P(SimTickless, WrapsAreCountedUntilTheWake) {
    static const SleepCase* c;
    c = &GetParam();
    g_trace.clear();
    g_allowance = c->allowance;
    vectors[exc(-1)] = [] { g_trace.push_back("systick @" + at_ms()); };
    vectors[exc(kLine)] = [] { g_trace.push_back("line @" + at_ms()); };
    auto r = boot(
        [] {
            wr(kShpr3, 0xF0u << 24); // SysTick lowest
            nvic_prio(kLine, 8);
            nvic_enable(kLine);
            if (c->hooks)
                sim_cpu_set_tickless(ticks_to_skip, skipped);
            wr(kStLoad, 3999);
            g_t0 = sim::now(); // SysTick counts from this write
            wr(kStCtrl, 0x7);
            if (c->line_at)
                sim::at(g_t0 + c->line_at, [] { sim::irq_pend(kLine); });
            __WFI();
            g_trace.push_back("awake @" + at_ms());
            sim::end_boot(sim::EndReason::Until, "done");
        },
        tickless_on());
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(g_trace, c->expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimTickless,
    ::testing::Values(
        SleepCase{
            "line_between_wraps",
            1000,
            5500 * sim::kUs,
            true,
            {"skipped 5 @5.5", "line @5.5", "awake @5.5"}},
        // the line and the fifth wrap at once: the wrap stays an interrupt, behind the line
        SleepCase{
            "line_at_a_wrap",
            1000,
            5 * sim::kMs,
            true,
            {"skipped 4 @5.0", "line @5.0", "systick @5.0", "awake @5.0"}},
        // the allowance runs out: the next wrap is a real tick
        SleepCase{
            "allowance_used_up", 3, 0, true, {"skipped 3 @4.0", "systick @4.0", "awake @4.0"}},
        SleepCase{"nothing_to_skip", 0, 0, true, {"systick @1.0", "awake @1.0"}},
        SleepCase{"no_hooks", 1000, 0, false, {"systick @1.0", "awake @1.0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimTickless, SettingTurnsItOff) {
    g_trace.clear();
    g_allowance = 1000;
    vectors[exc(-1)] = [] { g_trace.push_back("systick @" + at_ms()); };
    sim::BootOptions options;
    options.settings["cpu.tickless_idle"] = "0";
    auto r = boot(
        [] {
            wr(kShpr3, 0xF0u << 24);
            sim_cpu_set_tickless(ticks_to_skip, skipped);
            wr(kStLoad, 3999);
            g_t0 = sim::now();
            wr(kStCtrl, 0x7);
            __WFI();
            sim::end_boot(sim::EndReason::Until, "done");
        },
        options);
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(g_trace, (std::vector<std::string>{"systick @1.0"}));
}

} // namespace
