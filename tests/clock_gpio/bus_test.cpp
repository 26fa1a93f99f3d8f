// Bus clocks: the early reset state of every APB peripheral, enable/reset/disable as the RCC
// model sees them, and the checks that make APB users pair enable with disable.
#include <vela_test.h>
#include <vela_test_early.h>

#include <stm32u5xx.h>

#include "models/rcc/rcc_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Gives the byte offset of a register within the RCC block, the form in which the model's reg and
// on_reset take a register.
#define RCC_OFF(r) offsetof(RCC_TypeDef, r)

// Passing false leaves out the early bring-up. The APB peripherals are then not yet held in reset,
// which one test needs as a starting point and one misuse row needs as its error.
vela_test::Options options(bool early = true) {
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    if (early)
        o.before_scheduler = vela_test::early_bring_up;
    return o;
}

struct ApbRegs {
    // The first two are register offsets; the last two are the masks of bits expected when all
    // clocks are on and when all resets are held.
    uint32_t enr, rstr, all_enr, all_rstr;
};
// The two masks of a row can differ, because a clock bit need not have a reset bit. In the APB3
// row 0x0030f8e2 and 0x0010f8e2 differ in bit 21, the RTCAPB clock, and in the first row they
// differ in bit 11.
const ApbRegs kApb[] = {
    {RCC_OFF(APB1ENR1), RCC_OFF(APB1RSTR1), 0x037e483fu, 0x037e403fu},
    {RCC_OFF(APB1ENR2), RCC_OFF(APB1RSTR2), 0x008002e2u, 0x008002e2u},
    {RCC_OFF(APB2ENR), RCC_OFF(APB2RSTR), 0x00677800u, 0x00677800u},
    {RCC_OFF(APB3ENR), RCC_OFF(APB3RSTR), 0x0030f8e2u, 0x0010f8e2u},
};

// Runs without the early bring-up, so the register values come from the two calls in the body.
// Init must leave the clocks off and the resets held, and deinit the exact opposite.
TEST(Bus, InitEarlyHoldsEveryApbPeripheralAndDeinitReleasesThem) {
    std::vector<uint32_t> after_init, after_deinit;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_bus_init_early();
            for (const auto& a : kApb) {
                // Values are stored in pairs, clock register then reset register, so row i is
                // found at 2 * i and 2 * i + 1 in the checks below.
                after_init.push_back(sim::rcc::reg(a.enr));
                after_init.push_back(sim::rcc::reg(a.rstr));
            }
            vela_hal_bus_deinit_early();
            for (const auto& a : kApb) {
                after_deinit.push_back(sim::rcc::reg(a.enr));
                after_deinit.push_back(sim::rcc::reg(a.rstr));
            }
        },
        options(false));
    ASSERT_TRUE(r.body_returned) << r.log;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(after_init[2 * i], 0u) << "APB register " << i;
        EXPECT_EQ(after_init[2 * i + 1], kApb[i].all_rstr) << "APB register " << i;
        EXPECT_EQ(after_deinit[2 * i], kApb[i].all_enr) << "APB register " << i;
        EXPECT_EQ(after_deinit[2 * i + 1], 0u) << "APB register " << i;
    }
}

// Follows USART1 through enable, reset, disable and a second enable, with a snapshot after each
// call, then covers a bus without a reset bit, a group and an AHB peripheral.
TEST(Bus, EnableResetDisable) {
    struct Seen {
        uint32_t enr, rstr;
    };
    std::vector<Seen> usart1;
    unsigned pulses = 0;
    uint32_t rtc_on = 0, rtc_off = 0, apb3_group = 0;
    bool dma_twice_ok = false;
    auto r = vela_test::boot_with_body(
        [&] {
            // Registered after the early bring-up has already put the peripherals in reset, so
            // that first reset is not counted. Releasing a reset does not count either, which
            // leaves one for the pulse and one for the disable.
            sim::rcc::on_reset(RCC_OFF(APB2RSTR), RCC_APB2RSTR_USART1RST, [&] { ++pulses; });
            auto snap = [&] {
                // Both values are masked to the USART1 bit, so they can be used as truth values
                // later.
                usart1.push_back(
                    {sim::rcc::reg(RCC_OFF(APB2ENR)) & RCC_APB2ENR_USART1EN,
                     sim::rcc::reg(RCC_OFF(APB2RSTR)) & RCC_APB2RSTR_USART1RST});
            };
            vela_hal_bus_enable(VelaHalBusUSART1);
            snap();
            vela_hal_bus_reset(VelaHalBusUSART1);
            snap();
            vela_hal_bus_disable(VelaHalBusUSART1);
            snap();
            vela_hal_bus_enable(VelaHalBusUSART1); // a pair may be repeated
            snap();
            // RTCAPB has a clock bit but no reset bit.
            vela_hal_bus_enable(VelaHalBusRTCAPB);
            rtc_on = sim::rcc::reg(RCC_OFF(APB3ENR)) & RCC_APB3ENR_RTCAPBEN;
            vela_hal_bus_disable(VelaHalBusRTCAPB);
            rtc_off = sim::rcc::reg(RCC_OFF(APB3ENR)) & RCC_APB3ENR_RTCAPBEN;
            vela_hal_bus_enable(VelaHalBusAPB3_GRP1);
            // The whole register is kept, so the RTCAPB bit that was switched off just before must
            // be back on together with the rest of the group.
            apb3_group = sim::rcc::reg(RCC_OFF(APB3ENR));
            // AHB peripherals are not checked: a second enable is harmless.
            vela_hal_bus_enable(VelaHalBusGPDMA1);
            vela_hal_bus_enable(VelaHalBusGPDMA1);
            dma_twice_ok = sim::rcc::reg(RCC_OFF(AHB1ENR)) & RCC_AHB1ENR_GPDMA1EN;
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(usart1.size(), 4u);
    EXPECT_TRUE(usart1[0].enr && !usart1[0].rstr); // enabled
    EXPECT_TRUE(usart1[1].enr && !usart1[1].rstr); // after the pulse
    EXPECT_TRUE(!usart1[2].enr && usart1[2].rstr); // held in reset, clock off
    EXPECT_TRUE(usart1[3].enr && !usart1[3].rstr);
    EXPECT_EQ(pulses, 2u) << "the reset pulse and the disable each reset the peripheral";
    EXPECT_TRUE(rtc_on);
    EXPECT_FALSE(rtc_off);
    EXPECT_EQ(apb3_group, 0x0030f8e2u);
    EXPECT_TRUE(dma_twice_ok);
}

struct BusMisuse {
    const char* name;
    // False skips the early bring-up, so the peripheral is not held in reset when the action runs.
    bool early;
    std::function<void()> action;
};
void PrintTo(const BusMisuse& c, std::ostream* os) {
    *os << c.name;
}

class BusCheck : public testing::TestWithParam<BusMisuse> {};

// The action must trip a vela_check, which ends the boot as a crash whose text is searched for
// here.
TEST_P(BusCheck, IsAFailedCheck) {
    auto r = vela_test::boot_with_body([&] { GetParam().action(); }, options(GetParam().early));
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed")) << GetParam().name;
}

// Enabling expects an APB peripheral held in reset. The first enable releases USART2, so the
// second one fails, and SPI1 fails at once without the early bring-up. RTCAPB has no reset bit to
// look at, so there the clock bit already being on is the failure.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BusCheck,
    testing::Values(
        BusMisuse{
            "DoubleEnable",
            true,
            [] {
                vela_hal_bus_enable(VelaHalBusUSART2);
                vela_hal_bus_enable(VelaHalBusUSART2);
            }},
        BusMisuse{"EnableNotHeldInReset", false, [] { vela_hal_bus_enable(VelaHalBusSPI1); }},
        BusMisuse{
            "ClockAlreadyOnWithoutResetBit",
            true,
            [] {
                vela_hal_bus_enable(VelaHalBusRTCAPB);
                vela_hal_bus_enable(VelaHalBusRTCAPB);
            }},
        BusMisuse{"ValueMax", true, [] { vela_hal_bus_enable(VelaHalBusMAX); }},
        BusMisuse{"ResetValueMax", true, [] { vela_hal_bus_reset(static_cast<VelaHalBus>(250)); }},
        BusMisuse{"DisableValueMax", true, [] { vela_hal_bus_disable(VelaHalBusMAX); }}),
    [](const testing::TestParamInfo<BusMisuse>& i) { return std::string(i.param.name); });

} // namespace
