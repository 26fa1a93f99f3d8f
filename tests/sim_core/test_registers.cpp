// Cortex-M33 system register models: DWT, SysTick, SCB (reset, faults), debug, MPU, DBGMCU, ICACHE.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace simtest;

TEST(SimDwt, CycleCounterNeedsTraceAndFollowsTheCoreClock) {
    auto r = boot([] {
        wr(kDwtCtrl, 1); // ignored: TRCENA is off
        sim::consume(sim::kMs);
        EXPECT_EQ(rd(kDwtCyccnt), 0u);
        // The enable written earlier was dropped, so CTRL has to be written again once TRCENA, bit
        // 24, is on.
        wr(kDemcr, 1u << 24);
        wr(kDwtCtrl, rd(kDwtCtrl) | 1u);
        wr(kDwtCyccnt, 0);
        uint32_t a = rd(kDwtCyccnt);
        sim::consume(sim::kMs);
        uint32_t b = rd(kDwtCyccnt);
        // 1 ms at 4 MHz plus the read's own cycle (the core's private bus has no wait states)
        EXPECT_EQ(b - a, 4000u + 1u);
        sim::set_cpu_hz(160000000);
        // The start value is read again after the clock change, so the difference covers time at
        // 160 MHz alone: 1 ms is 160000 cycles, plus the read's own.
        a = rd(kDwtCyccnt);
        sim::consume(sim::kMs);
        b = rd(kDwtCyccnt);
        EXPECT_EQ(b - a, 160000u + 1u);
        // stopping freezes the count
        wr(kDwtCtrl, rd(kDwtCtrl) & ~1u);
        // A stopped counter does not count even the read's own cycle, so the two values match
        // exactly with no 1 added.
        a = rd(kDwtCyccnt);
        sim::consume(sim::kMs);
        EXPECT_EQ(rd(kDwtCyccnt), a);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimSysTick, InterruptsEveryReloadPeriodAtTheCoreClock) {
    static std::vector<sim::Time> ticks;
    ticks.clear();
    // SysTick is number -1 in the CMSIS interrupt numbering. The handler records the time it runs
    // at, and the checks compare those times.
    vectors[exc(-1)] = [] { ticks.push_back(sim::now()); };
    auto r = boot([] {
        // The counter runs from the reload value down through 0, so a period is one cycle longer
        // than the value loaded.
        wr(kStLoad, 4000 - 1); // 1 ms at 4 MHz
        // Any write to VAL clears the counter, so the first period starts from the new reload and
        // not from a leftover count.
        wr(kStVal, 0);
        wr(kStCtrl, 7); // processor clock, interrupt, enable
        sim::Time start = sim::now();
        while (ticks.size() < 3)
            sim_cpu_idle();
        // counting starts with the CTRL write (250 ns before `start`, the write's one cycle); a
        // handler sees the time after its 12 entry cycles (3 us)
        EXPECT_EQ(ticks[0], start + sim::kMs + 2750);
        // The entry cycles are the same for each tick and cancel out, so the distance between
        // ticks is exact.
        EXPECT_EQ(ticks[1] - ticks[0], sim::kMs);
        EXPECT_EQ(ticks[2] - ticks[1], sim::kMs);
        // the counter counts down between ticks and COUNTFLAG is set once per wrap
        EXPECT_NE(rd(kStCtrl) & (1u << 16), 0u);
        EXPECT_EQ(rd(kStCtrl) & (1u << 16), 0u); // cleared by the read
        uint32_t v1 = rd(kStVal);
        // Each read takes time, so the second finds a lower count. Both come soon after a tick,
        // far from the next wrap.
        uint32_t v2 = rd(kStVal);
        EXPECT_LT(v2, v1);
        EXPECT_LE(v1, 3999u);
        // 160 MHz: the same reload is now 25 us
        sim::set_cpu_hz(160000000);
        // 160000 cycles at 160 MHz make 1 ms again.
        wr(kStLoad, 160000 - 1);
        wr(kStVal, 0);
        // Earlier ticks stay in the list, so the loop waits for two more than there are now.
        size_t n = ticks.size();
        sim::Time s2 = sim::now();
        while (ticks.size() < n + 2)
            sim_cpu_idle();
        EXPECT_EQ(ticks[n + 1] - ticks[n], sim::kMs);
        // The 100 ns leave room for handler entry, whose 12 cycles take 75 ns at 160 MHz.
        EXPECT_LE(ticks[n] - s2, sim::kMs + 100);
        wr(kStCtrl, 0);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimScb, AircrResetNeedsTheKeyAndEndsTheBoot) {
    // The boot ends as a reset whichever write causes it, so this flag is what proves the keyless
    // write returned.
    bool survived_keyless = false;
    auto r = boot([&] {
        wr(kAircr, 0x00000004u); // without VECTKEY: ignored
        survived_keyless = true;
        // The upper half, 0x05FA, is the key, and bit 2 is the reset request.
        wr(kAircr, 0x05FA0004u);
        ADD_FAILURE() << "the reset request returned";
    });
    EXPECT_TRUE(survived_keyless);
    EXPECT_EQ(r.reason, sim::EndReason::Reset);
    EXPECT_NE(r.message.find("SYSRESETREQ"), std::string::npos) << r.message;
}

TEST(SimScb, VtorAndSystemPrioritiesAreStored) {
    auto r = boot([] {
        // The low seven bits are not stored, so the table address comes back aligned to 128 bytes.
        wr(kVtor, 0x20000000u | 0x7Fu);
        EXPECT_EQ(rd(kVtor), 0x20000000u);
        EXPECT_EQ(sim::scb_vtor(), 0x20000000u);
        // The byte at offset 2 fills bits 23 to 16, so the stored 0xF0 reads back as 0x00F00000 in
        // the whole word.
        wr8(kShpr3 + 2, 0xFF); // PendSV byte: only the top nibble is implemented
        EXPECT_EQ(sim::irq_priority(-2), 0xF0);
        EXPECT_EQ(rd(kShpr3), 0x00F00000u);
        // The priority registers hold one byte per interrupt, so offset 126 is interrupt 126. Of
        // 0x5A the top nibble stays, giving 0x50.
        wr8(kIpr + 126, 0x5A);
        EXPECT_EQ(vela_reg_read(kIpr + 126, 1), 0x50u);
        EXPECT_EQ(sim::irq_priority(126), 0x50);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

// Pairs the boot option with the C_DEBUGEN bit that software must then read, before and after
// trying to set it.
struct DebuggerCase {
    bool debugger;
    uint32_t c_debugen;
};
void PrintTo(const DebuggerCase& c, std::ostream* os) {
    *os << (c.debugger ? "attached" : "absent");
}
class SimDebugger : public ::testing::TestWithParam<DebuggerCase> {};

TEST_P(SimDebugger, DhcsrShowsTheAttachedDebugger) {
    DebuggerCase c = GetParam();
    sim::BootOptions o;
    o.debugger = c.debugger;
    // The body stores 0 or 1 in these, so a leftover 99 shows that it did not get that far.
    uint32_t seen = 99, after_write = 99;
    auto r = boot(
        [&] {
            seen = rd(kDhcsr) & 1u;
            // The upper half carries the DHCSR key, so the write is well formed and still must not
            // change bit 0.
            wr(kDhcsr, 0xA05F0001u); // software cannot attach a debugger
            after_write = rd(kDhcsr) & 1u;
        },
        o);
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(seen, c.c_debugen);
    EXPECT_EQ(after_write, c.c_debugen);
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimDebugger,
    ::testing::Values(DebuggerCase{false, 0}, DebuggerCase{true, 1}),
    [](const auto& info) { return info.param.debugger ? "attached" : "absent"; });

TEST(SimMpu, RegionsAreStoredForTestsToRead) {
    auto r = boot([] {
        EXPECT_EQ(rd(0xE000ED90u), 8u << 8); // TYPE: 8 regions
        wr(0xE000EDC0u, 0x00440000u);        // MAIR0
        wr(kMpuRnr, 2);
        wr(kMpuRbar, 0x40036400u | (1u << 0));
        // The low five bits of RLAR hold the attribute index and the enable bit, not address:
        // 0x400367E0 | 4 | 1 = 0x400367E5. limit() fills them with ones again and gives
        // 0x400367FF.
        wr(kMpuRlar, (0x400367FFu & ~31u) | (2u << 1) | 1u);
        // The alias registers work within the group of four that RNR points to, so with RNR at 4
        // the first alias is region 5.
        wr(kMpuRnr, 4);
        wr(0xE000EDA4u, 0x1000u); // RBAR_A1: region 5
        wr(kMpuCtrl, 5);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    // The models keep their state after the boot has ended, so the regions can be read from
    // outside it.
    sim::MpuRegion bk = sim::mpu_region(2);
    EXPECT_TRUE(bk.enabled());
    EXPECT_EQ(bk.base(), 0x40036400u);
    EXPECT_EQ(bk.limit(), 0x400367FFu);
    EXPECT_EQ(bk.attr_index(), 2u);
    EXPECT_TRUE(bk.xn());
    EXPECT_EQ(sim::mpu_region(5).rbar, 0x1000u);
    EXPECT_EQ(sim::mpu_ctrl(), 5u);
    EXPECT_EQ(sim::mpu_mair(0), 0x00440000u);
}

TEST(SimMpu, NullRegionTurnsALowWriteIntoAMemManageFault) {
    // Read-only for privileged code: a privileged write faults (a privileged read is let through,
    // see the crash tests).
    static uint32_t cfsr, mmfar, ipsr;
    // Number -12 is MemManage, which is exception 4, the value expected from IPSR below.
    vectors[exc(-12)] = [] {
        ipsr = __get_IPSR();
        cfsr = rd(kCfsr);
        mmfar = rd(kMmfar);
        // Ending with Halt proves that the handler ran; a write that went through would let the
        // boot end as Idle.
        sim::end_boot(sim::EndReason::Halt, "fault handled");
    };
    auto r = boot([] {
        // Without this enable the fault would escalate to HardFault and miss the handler installed
        // above.
        wr(kShcsr, 1u << 16); // MEMFAULTENA
        wr(kMpuRnr, 0);
        // Base 0, access permission 2 in bits 2 to 1, and execute-never in bit 0. With the limit
        // below, the region covers the first megabyte, which holds address 0x10.
        wr(kMpuRbar, 0x0u | (2u << 1) | 1u);
        wr(kMpuRlar, (0x000FFFFFu & ~31u) | 1u);
        wr(kMpuCtrl, 5);
        vela_mem_write32(0x10, 1);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Halt) << r.message;
    EXPECT_EQ(ipsr, 4u);
    EXPECT_EQ(cfsr & 0xFFu, (1u << 1) | (1u << 7)); // DACCVIOL, MMARVALID
    EXPECT_EQ(mmfar, 0x10u);
}

TEST(SimMpu, DisabledFaultEscalatesToHardFault) {
    static uint32_t hfsr;
    vectors[exc(-13)] = [] {
        hfsr = rd(kHfsr);
        sim::end_boot(sim::EndReason::Halt, "hard fault");
    };
    // Raises a BusFault, number -11, while SHCSR has not enabled it, so it must arrive at the
    // HardFault handler, number -13. HFSR bit 30, FORCED, records the escalation.
    auto r = boot([] { sim::cpu_fault(-11, (1u << 9) | (1u << 15), 0x1234); });
    EXPECT_EQ(r.reason, sim::EndReason::Halt) << r.message;
    EXPECT_EQ(hfsr, 1u << 30);
}

TEST(SimBus, UnmappedAccessIsAnErrorNamingTheAddress) {
    auto r = boot([] { (void)vela_reg_read(0x50001234u, 4); });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_NE(r.message.find("0x50001234"), std::string::npos) << r.message;
}

TEST(SimDbgMcu, LowPowerDebugBits) {
    auto r = boot([] {
        // Reading first keeps the other bits; bits 1 and 2 together make 6.
        wr(0xE0044004u, rd(0xE0044004u) | (1u << 1) | (1u << 2));
        EXPECT_EQ(sim::dbgmcu_cr(), 6u);
        wr(0xE0044004u, rd(0xE0044004u) & ~6u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(sim::dbgmcu_cr(), 0u);
}

TEST(SimICache, InvalidateIsBusyThenEndsAndWayselNeedsTheCacheOff) {
    constexpr uint32_t kCr = 0x40030400u, kSr = 0x40030404u, kFcr = 0x4003040Cu;
    auto r = boot([] {
        EXPECT_EQ(rd(kCr), 1u << 2); // reset: 2-way, off
        wr(kCr, 1u << 1);            // invalidate
        EXPECT_EQ(rd(kSr) & 1u, 1u);
        int polls = 0;
        // Nothing but the reads passes time here, so the loop ends because polling itself moves
        // the model on.
        while (rd(kSr) & 1u)
            ++polls;
        EXPECT_GT(polls, 0);
        EXPECT_EQ(rd(kSr) & 2u, 2u);
        // Writing 1 to the flag's bit in FCR clears it in SR, which then reads 0.
        wr(kFcr, 2u);
        EXPECT_EQ(rd(kSr), 0u);
        wr(kCr, 0);              // direct mapped
        wr(kCr, 1u);             // enable
        wr(kCr, 1u | (1u << 2)); // WAYSEL ignored while enabled
        EXPECT_EQ(rd(kCr), 1u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(sim::icache_cr(), 1u);
}

TEST(SimSysTick, ReferenceClockIsTheCoreClockDividedByEight) {
    static std::vector<sim::Time> ticks;
    ticks.clear();
    vectors[exc(-1)] = [] { ticks.push_back(sim::now()); };
    auto r = boot([] {
        wr(kStLoad, 500 - 1);
        wr(kStVal, 0);
        wr(kStCtrl, 3); // CLKSOURCE 0: HCLK / 8
        while (ticks.size() < 3)
            sim_cpu_idle();
        wr(kStCtrl, 0);
        uint32_t frozen = rd(kStVal);
        sim::consume(sim::kMs);
        EXPECT_EQ(rd(kStVal), frozen); // a stopped counter keeps its value
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    // Exactly three also shows that the stopped timer did not interrupt during the extra
    // millisecond.
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[1] - ticks[0], sim::kMs); // 500 ticks of 8 cycles at 4 MHz
    EXPECT_EQ(ticks[2] - ticks[1], sim::kMs);
}

TEST(SimSysTick, NewReloadTakesEffectAtTheNextWrap) {
    static std::vector<sim::Time> ticks;
    ticks.clear();
    vectors[exc(-1)] = [] { ticks.push_back(sim::now()); };
    auto r = boot([] {
        wr(kStLoad, 4000 - 1);
        wr(kStVal, 0);
        wr(kStCtrl, 7);
        while (ticks.size() < 1)
            sim_cpu_idle();
        // By the first tick the counter has already reloaded with the old value, so the period now
        // running stays 1 ms and the one after it is the first of 2 ms.
        wr(kStLoad, 8000 - 1); // 2 ms from the next reload on
        while (ticks.size() < 3)
            sim_cpu_idle();
        wr(kStCtrl, 0);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[1] - ticks[0], sim::kMs);
    EXPECT_EQ(ticks[2] - ticks[1], 2 * sim::kMs);
}
