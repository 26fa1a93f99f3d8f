// The clock tree's limits as the RCC, PWR and flash models enforce them: each row programs a tree
// from reset the way the clock start-up does and either reaches its frequency or ends the boot
// with the simulation error that names the limit. Figures are the reference manual's (wait
// states per HCLK and range, EPOD booster threshold and clock, PLL input and VCO ranges).
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <stm32u5xx.h>

#include "models/pwr/pwr_model.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A tree from the 16 MHz crystal, programmed with literal register fields.
struct Tree {
    // The crystal is divided by m, multiplied by n to give the VCO and divided by r to give
    // SYSCLK. The defaults give 16 / 1 x 10 / 1 = 160 MHz.
    uint32_t m = 1, n = 10, r = 1; // PLL1 dividers as values (the fields hold value - 1)
    uint32_t rge = 3;              // PLL1RGE: 0 for 4..8 MHz, 3 for 8..16 MHz
    // The codes divide the crystal for the booster: 0 by 1, 1 by 2, 2 by 4 and 3 by 6. The default
    // therefore runs it at 8 MHz, inside its 4..16 MHz window.
    uint32_t mboost = 1;           // PLL1MBOOST code
    uint32_t latency = 4;          // flash wait states
    bool boost = true;             // start the EPOD booster
    bool halve_ahb = true;         // AHB /2 while switching
};

struct LimitCase {
    const char* name;
    Tree tree;
    uint32_t reached_hz; // 0: the boot must end with `error` instead
    const char* error;   // part of the simulation error's text
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

// Polls up to 1000 times with 10 microseconds between tries, so it gives up after about 10 ms. It
// takes a plain function pointer, so the condition must be a lambda without captures.
bool wait(bool (*ready)()) {
    for (int i = 0; i < 1000; ++i) {
        if (ready())
            return true;
        vela_delay_us(10);
    }
    return false;
}

// Raises what the fast clock depends on first, namely wait states, voltage range and booster, and
// switches SYSCLK last. A failed wait only records a test failure and the sequence goes on.
void program(const Tree& t) {
    vela_hal_bus_enable(VelaHalBusPWR);
    // Set while the core still runs slowly, because the wait states must already suit the higher
    // HCLK when it arrives.
    FLASH->ACR = (FLASH->ACR & ~0xFu) | t.latency;
    PWR->VOSR = 3u << 16; // range 1
    EXPECT_TRUE(wait([] { return (PWR->VOSR & (1u << 15)) != 0; }));
    RCC->CR |= 1u << 16; // HSEON
    EXPECT_TRUE(wait([] { return (RCC->CR & (1u << 17)) != 0; }));
    // Written before the PLL is started. The low bits select the crystal as source, m is stored
    // minus one, and bits 16 and 18 enable the P and R outputs.
    RCC->PLL1CFGR =
        3u | (t.rge << 2) | ((t.m - 1) << 8) | (t.mboost << 12) | (1u << 16) | (1u << 18);
    // The fields again hold the divider minus one, so the 1 in the P field means division by 2.
    RCC->PLL1DIVR = (t.n - 1) | ((t.r - 1) << 24) | (1u << 9);
    if (t.boost) {
        // The booster's clock comes from the PLL source and divider programmed just above, so it
        // cannot be started earlier. ORing keeps the voltage range that was set before.
        PWR->VOSR |= 1u << 18; // BOOSTEN
        EXPECT_TRUE(wait([] { return (PWR->VOSR & (1u << 14)) != 0; }));
    }
    RCC->CR |= 1u << 24; // PLL1ON
    EXPECT_TRUE(wait([] { return (RCC->CR & (1u << 25)) != 0; }));
    if (t.halve_ahb)
        RCC->CFGR2 = (RCC->CFGR2 & ~0xFu) | 0x8u;
    RCC->CFGR1 = (RCC->CFGR1 & ~3u) | 3u; // PLL1R
    // Reads the switch status field, which shows the clock actually in use and not just the one
    // requested.
    EXPECT_TRUE(wait([] { return ((RCC->CFGR1 >> 2) & 3u) == 3u; }));
    // Returns the prescaler to 1 and so doubles HCLK. With 3 wait states at 160 MHz the switch
    // itself passes at 80 MHz, and this write is what exceeds 128 MHz.
    RCC->CFGR2 &= ~0xFu;
}

class ClockLimit : public testing::TestWithParam<LimitCase> {};

// Rows with a frequency must finish and agree on it in two places, the RCC model's HCLK and the
// simulated core's clock. The other rows must end within program, so the body may not return.
TEST_P(ClockLimit, HoldsOrNamesTheLimit) {
    const LimitCase& c = GetParam();
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = vela_test::early_bring_up;
    uint32_t hz = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            program(c.tree);
            hz = sim::rcc::hclk_hz();
        },
        o);
    if (c.reached_hz) {
        ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
        EXPECT_EQ(hz, c.reached_hz);
        EXPECT_EQ(sim::cpu_hz(), c.reached_hz);
    } else {
        EXPECT_FALSE(r.body_returned);
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
        EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
    }
}

// Starts from the default 160 MHz tree and applies one edit, so a row shows just what differs from
// the working set-up.
Tree tree(void (*edit)(Tree&)) {
    Tree t;
    edit(t);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Trees,
    ClockLimit,
    testing::Values(
        LimitCase{"Board160MHz", tree([](Tree&) {}), 160000000, ""},
        LimitCase{
            "ThreeWaitStatesAt160MHz",
            tree([](Tree& t) { t.latency = 3; }),
            0,
            "HCLK 160 MHz above the 128 MHz that 3 wait states (ACR.LATENCY) allow in voltage "
            "range 1"},
        LimitCase{
            "ThreeWaitStatesAt128MHz",
            tree([](Tree& t) {
                // 16 x 8 = 128 MHz is exactly what 3 wait states allow, so the limit itself is
                // still accepted.
                t.latency = 3;
                t.n = 8;
            }),
            128000000,
            ""},
        LimitCase{
            "ThreeWaitStatesAt144MHz",
            tree([](Tree& t) {
                t.latency = 3;
                t.n = 9;
            }),
            0,
            "HCLK 144 MHz above the 128 MHz"},
        LimitCase{
            "VcoAbove544MHz",
            tree([](Tree& t) {
                // The output would be a harmless 640 / 4 = 160 MHz, so the VCO is the only thing
                // out of range.
                t.n = 40;
                t.r = 4;
            }),
            0,
            "PLL1 VCO 640 MHz outside 128..544 MHz"},
        LimitCase{
            "VcoBelow128MHz",
            tree([](Tree& t) { t.n = 7; }),
            0,
            "PLL1 VCO 112 MHz outside 128..544 MHz"},
        LimitCase{
            "VcoAt544MHz",
            tree([](Tree& t) {
                // 16 x 34 = 544 MHz sits on the upper VCO bound and is accepted; divided by 4 it
                // gives 136 MHz.
                t.n = 34;
                t.r = 4;
            }),
            136000000,
            ""},
        LimitCase{
            "InputBelowItsRange",
            tree([](Tree& t) { t.m = 4; }),
            0,
            "PLL1 input 4 MHz outside its range 8 MHz..16 MHz"},
        LimitCase{
            "InputInTheLowRange",
            tree([](Tree& t) {
                // The same 4 MHz input as in the row before, now with the matching range code, and
                // n raised to 40 to reach 160 MHz again.
                t.m = 4;
                t.rge = 0;
                t.n = 40;
            }),
            160000000,
            ""},
        LimitCase{
            "NoBoosterAbove55MHz",
            tree([](Tree& t) { t.boost = false; }),
            0,
            "SYSCLK 160 MHz above 55 MHz without the EPOD booster ready"},
        LimitCase{
            "NoBoosterAt48MHz",
            tree([](Tree& t) {
                // 16 x 12 / 4 = 48 MHz, with the VCO at a valid 192 MHz. That is under 55 MHz, so
                // the booster may stay off.
                t.boost = false;
                t.n = 12;
                t.r = 4;
            }),
            48000000,
            ""},
        LimitCase{
            "BoosterDividerReserved",
            tree([](Tree& t) { t.mboost = 9; }),
            0,
            "EPOD booster divider PLL1MBOOST=9 is reserved"},
        LimitCase{
            "BoosterClockBelow4MHz",
            tree([](Tree& t) { t.mboost = 3; }), // 16 / 6
            0,
            "EPOD booster clock 2.667 MHz outside 4..16 MHz"},
        LimitCase{"BoosterClockAt16MHz", tree([](Tree& t) { t.mboost = 0; }), 160000000, ""},
        LimitCase{"BoosterClockAt4MHz", tree([](Tree& t) { t.mboost = 2; }), 160000000, ""},
        LimitCase{
            "SwitchWithoutTheAhbStep",
            tree([](Tree& t) { t.halve_ahb = false; }),
            0,
            "above 80 MHz the AHB prescaler must divide by 2 during the switch"},
        LimitCase{
            "SwitchTo80MHzWithoutTheStep",
            tree([](Tree& t) {
                // 160 / 2 = 80 MHz is not above the threshold, so the direct switch is allowed.
                t.halve_ahb = false;
                t.r = 2;
            }),
            80000000,
            ""}),
    [](const testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// The ranges below 1 cap the clock and the wait states at each step.
struct RangeCase {
    const char* name;
    uint32_t latency;
    uint32_t vos;      // VOSR.VOS code: 3 range 1 ... 0 range 4
    bool hsi16;        // switch to HSI16 (16 MHz)
    const char* error; // empty: allowed
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}
class VoltageRange : public testing::TestWithParam<RangeCase> {};

TEST_P(VoltageRange, CapsHclk) {
    // Static storage lets the lambda below use c although it captures nothing.
    static RangeCase c;
    c = GetParam();
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = vela_test::early_bring_up;
    auto r = vela_test::boot_with_body(
        [] {
            vela_hal_bus_enable(VelaHalBusPWR);
            FLASH->ACR = (FLASH->ACR & ~0xFu) | c.latency;
            PWR->VOSR = c.vos << 16;
            // Nothing is polled in this test; fixed delays give the range change, the oscillator
            // start and the clock switch time to finish.
            vela_delay_us(100);
            if (c.hsi16) {
                RCC->CR |= 1u << 8;
                vela_delay_us(100);
                RCC->CFGR1 = (RCC->CFGR1 & ~3u) | 1u;
                vela_delay_us(100);
            }
        },
        o);
    // Both outcomes of a row start from the same sequence, so an empty error requires the body to
    // run to its end.
    if (!*c.error) {
        EXPECT_TRUE(r.body_returned) << r.boot.message;
    } else {
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
        EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
    }
}

// At 16 MHz range 4 needs one wait state, as none allows just 12 MHz, while range 3 accepts 16 MHz
// without a wait state. The rows around the refused one change a single condition each.
INSTANTIATE_TEST_SUITE_P(
    Ranges,
    VoltageRange,
    testing::Values(
        RangeCase{"Range4ResetClock", 0, 0, false, ""},
        RangeCase{
            "Range4Hsi16NoWaitState",
            0,
            0,
            true,
            "HCLK 16 MHz above the 12 MHz that 0 wait states (ACR.LATENCY) allow in voltage range "
            "4"},
        RangeCase{"Range4Hsi16OneWaitState", 1, 0, true, ""},
        RangeCase{"Range3Hsi16NoWaitState", 0, 1, true, ""}),
    [](const testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// Lowering the range or the wait states under a running 160 MHz clock is refused.
TEST(ClockLimitAfterStart, LoweringTheRangeUnder160MHz) {
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = vela_test::early_bring_up;
    auto r = vela_test::boot_with_body(
        [] {
            vela_hal_clock_init();
            // The field is cleared first because 3 | 2 would leave range 1 selected. The wait
            // states stay at 4, so the range alone makes 160 MHz too fast.
            PWR->VOSR = (PWR->VOSR & ~(3u << 16)) | (2u << 16); // range 2: at most 110 MHz
            vela_delay_us(100);
        },
        o);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
    EXPECT_NE(
        r.boot.message.find("HCLK 160 MHz above the 110 MHz that 4 wait states (ACR.LATENCY) "
                            "allow in voltage range 2"),
        std::string::npos)
        << r.boot.message;
}

// The counterpart of the range test: the voltage range stays as the clock start-up left it and
// only the flash latency drops from 4 to 3, which lowers the allowed HCLK to 128 MHz.
TEST(ClockLimitAfterStart, DroppingAWaitStateUnder160MHz) {
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = vela_test::early_bring_up;
    auto r = vela_test::boot_with_body(
        [] {
            vela_hal_clock_init();
            FLASH->ACR = (FLASH->ACR & ~0xFu) | 3u;
            vela_delay_us(10);
        },
        o);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
    EXPECT_NE(r.boot.message.find("HCLK 160 MHz above the 128 MHz"), std::string::npos)
        << r.boot.message;
}

} // namespace
