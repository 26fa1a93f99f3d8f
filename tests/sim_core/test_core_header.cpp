// The Cortex-M33 register header and its NVIC/SysTick helpers, run against the core's models.
#include "sim_test_util.h"

#include <stm32u5xx.h>

#include <gtest/gtest.h>

using namespace simtest;

// One row gives a priority split into preempt and subpriority and the single number it must encode
// to. The test runs the row both ways, so an encoder and a decoder that share the same mistake
// still fail on the fixed number.
struct EncodeCase {
    uint32_t group, preempt, sub, encoded;
};
// GoogleTest finds this by argument lookup and prints a failing row in words instead of raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << "group " << c.group << " preempt " << c.preempt << " sub " << c.sub;
}
class SimNvicEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(SimNvicEncode, EncodeAndDecodeRoundTrip) {
    EncodeCase c = GetParam();
    EXPECT_EQ(NVIC_EncodePriority(c.group, c.preempt, c.sub), c.encoded);
    // Both start at 99, which no row expects, so a decode that leaves an output unwritten fails.
    uint32_t p = 99, s = 99;
    NVIC_DecodePriority(c.encoded, c.group, &p, &s);
    EXPECT_EQ(p, c.preempt);
    EXPECT_EQ(s, c.sub);
}
// Four priority bits are shared out by the group. Group 4 gives all of them to preempt, so 10
// stays 10. Group 2 gives two to each, so preempt 3 and sub 1 make 3 << 2 | 1 = 13. Group 0 leaves
// them all to sub.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimNvicEncode,
    ::testing::Values(
        EncodeCase{NVIC_PRIORITYGROUP_4, 10, 0, 10},
        EncodeCase{NVIC_PRIORITYGROUP_4, 15, 0, 15},
        EncodeCase{NVIC_PRIORITYGROUP_2, 3, 1, 13},
        EncodeCase{NVIC_PRIORITYGROUP_0, 0, 9, 9}));

TEST(SimCoreHeader, NvicHelpersProgramTheModel) {
    // The handler lambda captures nothing, so its count is a static, and it is zeroed here because
    // a static outlives one run of the test.
    static int usart6;
    usart6 = 0;
    vectors[exc(USART6_IRQn)] = [] { ++usart6; };
    auto r = boot([] {
        NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
        EXPECT_EQ(NVIC_GetPriorityGrouping(), NVIC_PRIORITYGROUP_4);
        NVIC_SetPriority(USART6_IRQn, NVIC_EncodePriority(NVIC_PRIORITYGROUP_4, 10, 0));
        EXPECT_EQ(NVIC_GetPriority(USART6_IRQn), 10u);
        // The model holds the raw priority byte, with the four implemented bits at the top: 10 <<
        // 4 = 0xA0.
        EXPECT_EQ(sim::irq_priority(USART6_IRQn), 0xA0);
        // System exceptions have negative numbers and keep their priorities in the SCB, so this
        // goes down the helper's other branch.
        NVIC_SetPriority(PendSV_IRQn, 15);
        EXPECT_EQ(sim::irq_priority(PendSV_IRQn), 0xF0);
        EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
        NVIC_SetPriority(MemoryManagement_IRQn, 2);
        EXPECT_EQ(sim::irq_priority(MemoryManagement_IRQn), 0x20);

        // With interrupts masked, pending and enabling can be checked apart from delivery;
        // unmasked, the enable below would run the handler at once.
        __disable_irq();
        NVIC_SetPendingIRQ(USART6_IRQn);
        EXPECT_EQ(NVIC_GetPendingIRQ(USART6_IRQn), 1u);
        NVIC_ClearPendingIRQ(USART6_IRQn);
        EXPECT_EQ(NVIC_GetPendingIRQ(USART6_IRQn), 0u);
        NVIC_SetPendingIRQ(USART6_IRQn);
        NVIC_EnableIRQ(USART6_IRQn);
        EXPECT_EQ(NVIC_GetEnableIRQ(USART6_IRQn), 1u);
        EXPECT_EQ(usart6, 0);
        // The interrupt is now both pending and enabled, so unmasking delivers it before the next
        // check.
        __enable_irq();
        EXPECT_EQ(usart6, 1);
        // A disabled interrupt can still become pending, but its handler does not run, so the
        // count stays at 1.
        NVIC_DisableIRQ(USART6_IRQn);
        NVIC_SetPendingIRQ(USART6_IRQn);
        EXPECT_EQ(usart6, 1);
        EXPECT_TRUE(sim::irq_pending(USART6_IRQn));
        EXPECT_FALSE(sim::irq_enabled(USART6_IRQn));
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimCoreHeader, SysTickConfigGivesAOneMillisecondTick) {
    static int ticks;
    ticks = 0;
    vectors[exc(SysTick_IRQn)] = [] { ++ticks; };
    auto r = boot([] {
        // The helper loads the count minus one, and 0x1000000 is the first value past 0xFFFFFF.
        EXPECT_EQ(SysTick_Config(0x1000001u), 1u); // too large for the 24-bit reload
        EXPECT_EQ(SysTick_Config(4000000u / 1000u), 0u);
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
        sim::Time t0 = sim::now();
        while (ticks < 50)
            sim_cpu_idle();
        // Times are in nanoseconds: 50 ticks of 1 ms are 50e6, and 10 us are allowed for the
        // cycles around them.
        EXPECT_NEAR(static_cast<double>(sim::now() - t0), 50e6, 10e3);
        SysTick->CTRL = 0;
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimCoreHeader, SystemResetEndsTheBootAsAReset) {
    auto r = boot([] { NVIC_SystemReset(); });
    EXPECT_EQ(r.reason, sim::EndReason::Reset) << r.message;
}

TEST(SimCoreHeader, StartingAnotherImageEndsTheBootNamingIt) {
    auto r = boot([] { vela_cpu_start_image(0x0BF90000u); });
    EXPECT_EQ(r.reason, sim::EndReason::Reset);
    // A plain reset request ends with the same reason, so the address in the message is what tells
    // the two apart.
    EXPECT_NE(r.message.find("0x0BF90000"), std::string::npos) << r.message;
}

TEST(SimCoreHeader, DebugAndTraceBlocksThroughTheStructs) {
    auto r = boot([] {
        // Trace has to be on first, because the model ignores a write to DWT's CTRL without it.
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        DWT->CYCCNT = 0;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        uint32_t a = DWT->CYCCNT;
        sim::consume(250 * sim::kUs);
        // 250 us at 4 MHz are 1000 cycles, and the second read adds its own.
        EXPECT_EQ(DWT->CYCCNT - a, 1000u + 1u);
        DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
        EXPECT_EQ(sim::dbgmcu_cr(), DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
        // RNR selects the region that the next RBAR and RLAR writes reach.
        MPU->RNR = 1;
        MPU->RBAR = 0x20001000u | (ARM_MPU_AP_RO_PRIV << MPU_RBAR_AP_Pos);
        MPU->RLAR = 0x2000101Fu | MPU_RLAR_EN_Msk;
        EXPECT_EQ(sim::mpu_region(1).ap(), ARM_MPU_AP_RO_PRIV);
        SCB->SHCSR |=
            SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_USGFAULTENA_Msk;
        EXPECT_EQ(SCB->SHCSR & 0x70000u, 0x70000u);
        EXPECT_EQ(SCB->CPUID >> 24, 0x41u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}
