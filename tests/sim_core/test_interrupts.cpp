// Interrupt delivery: enable/pending, priorities, PRIMASK/BASEPRI, preemption, PendSV
// tail-chaining.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// Shared record of the order in which handlers and thread code ran. The handler lambdas capture
// nothing, so they report through this global. Each test that compares it clears it first, as
// entries from an earlier test would otherwise stay in front.
std::vector<std::string> g_trace;

void trace(const std::string& s) {
    g_trace.push_back(s);
}

} // namespace

TEST(SimInterrupts, PendingLineIsTakenOnlyWhenEnabled) {
    g_trace.clear();
    vectors[exc(40)] = [] { trace("irq40 ipsr=" + std::to_string(__get_IPSR())); };
    auto r = boot([] {
        nvic_pend(40);
        (void)rd(kStLoad);
        trace("still pending=" + std::to_string(sim::irq_pending(40)));
        EXPECT_EQ(rd(kIspr + 4) & (1u << 8), 1u << 8);
        nvic_enable(40); // taken at this access's preemption point
        trace("after enable");
        // Entering the handler consumed the pending state, while the enable bit stays set until it
        // is written to the clear register.
        EXPECT_EQ(rd(kIspr + 4) & (1u << 8), 0u);
        EXPECT_EQ(rd(kIser + 4) & (1u << 8), 1u << 8);
        wr(kIcer + 4, 1u << 8);
        EXPECT_EQ(rd(kIser + 4) & (1u << 8), 0u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(
        g_trace, (std::vector<std::string>{"still pending=1", "irq40 ipsr=56", "after enable"}));
}

// One combination of masks and line priority. The taken field says only whether the handler runs
// while the masks are in place; once they are lifted, it must have run exactly once in every case.
struct MaskCase {
    const char* name;
    uint32_t primask;
    uint32_t basepri;
    uint8_t line_priority; // 0..15
    bool taken;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class SimMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SimMasking, PrimaskAndBasepriDecideWhatIsTaken) {
    const MaskCase c = GetParam();
    // Static so that the captureless handler can count in it. It keeps its value from one
    // parameter case to the next, hence the separate assignment to zero.
    static int taken;
    taken = 0;
    vectors[exc(7)] = [] { ++taken; };
    auto r = boot([c] {
        nvic_prio(7, c.line_priority);
        nvic_enable(7);
        __set_BASEPRI(c.basepri);
        if (c.primask)
            __disable_irq();
        nvic_pend(7);
        (void)rd(kStLoad);
        EXPECT_EQ(taken, c.taken ? 1 : 0) << c.name;
        // unmasking delivers what was held back
        __enable_irq();
        // Both masks have to go before the count is checked. A line held by BASEPRI is still
        // blocked after PRIMASK is cleared, and a line that was already taken must not run a
        // second time.
        __set_BASEPRI(0);
        EXPECT_EQ(taken, 1) << c.name;
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

// The 4-bit priority is compared as the top nibble of a byte. With BASEPRI 0x50, priority 5 (0x50)
// is blocked and priority 4 (0x40) passes. BASEPRI 0 masks nothing, so even priority 15 is taken.
// If the low nibble of 0x5F counted, 0x50 would be below it and priority 5 would wrongly pass.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimMasking,
    ::testing::Values(
        MaskCase{"open", 0, 0x00, 15, true},
        MaskCase{"primask", 1, 0x00, 0, false},
        MaskCase{"basepri_equal_masked", 0, 0x50, 5, false},
        MaskCase{"basepri_lower_priority_masked", 0, 0x50, 9, false},
        MaskCase{"basepri_higher_priority_passes", 0, 0x50, 4, true},
        MaskCase{"basepri_low_nibble_ignored", 0, 0x5F, 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimInterrupts, OnlyStrictlyHigherPriorityPreemptsAHandler) {
    g_trace.clear();
    // line 1 prio 8 raises line 2 (prio 8: waits), then line 3 (prio 4: preempts)
    vectors[exc(1)] = [] {
        trace("1 in");
        nvic_pend(2);
        trace("1 after pend 2");
        nvic_pend(3);
        trace("1 out");
    };
    vectors[exc(2)] = [] { trace("2"); };
    vectors[exc(3)] = [] {
        trace(
            "3 ipsr=" + std::to_string(__get_IPSR()) +
            " active1=" + std::to_string(sim::irq_active(1)));
    };
    auto r = boot([] {
        for (int n : {1, 2, 3})
            nvic_enable(n);
        nvic_prio(1, 8);
        nvic_prio(2, 8);
        nvic_prio(3, 4);
        nvic_pend(1);
        trace("thread");
        EXPECT_EQ(__get_IPSR(), 0u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(
        g_trace,
        (std::vector<std::string>{
            "1 in", "1 after pend 2", "3 ipsr=19 active1=1", "1 out", "2", "thread"}));
}

TEST(SimInterrupts, SamePriorityPendingLinesRunLowestNumberFirst) {
    g_trace.clear();
    vectors[exc(20)] = [] { trace("20"); };
    vectors[exc(9)] = [] { trace("9"); };
    vectors[exc(30)] = [] { trace("30"); };
    auto r = boot([] {
        // Holding PRIMASK lets all three lines become pending together. Without it each would run
        // at its own pend, giving the order 20, 9, 30 and testing no choice between them.
        __disable_irq();
        for (int n : {20, 9, 30}) {
            nvic_prio(n, 6);
            nvic_enable(n);
            nvic_pend(n);
        }
        nvic_prio(30, 5); // higher priority than the others
        __enable_irq();
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(g_trace, (std::vector<std::string>{"30", "9", "20"}));
}

TEST(SimInterrupts, PendSvIsTailChainedAfterTheHandlersThatPendedIt) {
    g_trace.clear();
    vectors[exc(-2)] = [] { trace("pendsv"); };
    vectors[exc(-1)] = [] {
        trace("systick");
        sim_cpu_pend_sv(); // inside a handler: waits for the handler's return
        trace("systick out");
    };
    vectors[exc(11)] = [] { trace("irq11"); };
    auto r = boot([] {
        // PendSV has the third byte of this register and SysTick the fourth. Equal priorities also
        // mean that PendSV could not preempt the SysTick handler that pends it.
        wr(kShpr3, 0xF0u << 16 | 0xF0u << 24); // PendSV and SysTick lowest
        nvic_prio(11, 5);
        nvic_enable(11);
        __disable_irq();
        wr(kIcsr, 1u << 26); // PENDSTSET
        nvic_pend(11);
        __enable_irq(); // irq11 first (higher), then SysTick, then the PendSV it pended
        trace("thread");
        sim_cpu_pend_sv(); // from thread mode: at once
        trace("thread 2");
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(
        g_trace,
        (std::vector<std::string>{
            "irq11", "systick", "systick out", "pendsv", "thread", "pendsv", "thread 2"}));
}

TEST(SimInterrupts, LevelLineStaysPendingWhileAsserted) {
    static int runs;
    runs = 0;
    vectors[exc(12)] = [] {
        // Each return with the line still high makes it pending again, so the handler is entered
        // until its third run lowers the line. Without this the handler would be entered without
        // end.
        if (++runs == 3)
            sim::irq_level(12, false); // the handler clears the source
    };
    auto r = boot([] {
        nvic_enable(12);
        sim::irq_level(12, true);
        (void)rd(kStLoad);
        EXPECT_EQ(runs, 3);
        // With the source low, clearing the pending bit lasts: nothing sets it again.
        wr(kIcpr, 1u << 12);
        EXPECT_FALSE(sim::irq_pending(12));
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimInterrupts, IabrShowsTheActiveLineInsideItsHandler) {
    static uint32_t iabr_inside, icsr_inside;
    vectors[exc(33)] = [] {
        iabr_inside = rd(kIabr + 4);
        icsr_inside = rd(kIcsr);
    };
    auto r = boot([] {
        nvic_enable(33);
        // Writing a line number here pends that line, so the handler has run and returned before
        // the next statement.
        wr(kStir, 33);
        EXPECT_EQ(rd(kIabr + 4), 0u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(iabr_inside, 1u << 1);
    EXPECT_EQ(icsr_inside & 0x1FFu, 49u); // VECTACTIVE
}

TEST(SimInterrupts, PriorityGroupingLeavesSubPriorityOutOfPreemption) {
    g_trace.clear();
    // PRIGROUP 5: bits [7:6] preempt, [5:4] are sub-priority
    vectors[exc(1)] = [] {
        trace("1 in");
        nvic_pend(2); // same group, better sub-priority: does not preempt
        trace("1 out");
    };
    vectors[exc(2)] = [] { trace("2"); };
    auto r = boot([] {
        // The write needs the key 0x05FA in the upper half, while a read returns 0xFA05 there, so
        // the value read back differs from the value written.
        wr(kAircr, 0x05FA0000u | (5u << 8));
        EXPECT_EQ(rd(kAircr), 0xFA050000u | (5u << 8));
        // As bytes the priorities are 0x70 and 0x40. Bits [7:6] are 01 in both, so they share a
        // preemption group, and only the sub-priority bits differ (11 against 00).
        nvic_prio(1, 0b0111);
        nvic_prio(2, 0b0100);
        nvic_enable(1);
        nvic_enable(2);
        nvic_pend(1);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(g_trace, (std::vector<std::string>{"1 in", "1 out", "2"}));
}

TEST(SimInterrupts, MissingHandlerEndsTheBootWithAnError) {
    vectors[exc(70)] = nullptr;
    auto r = boot([] {
        nvic_enable(70);
        nvic_pend(70);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    // The message gives the exception number, 70 + 16 = 86, not the line number.
    EXPECT_NE(r.message.find("exception 86"), std::string::npos) << r.message;
}

TEST(SimInterrupts, PendSvWaitsForAllHandlersEvenAtAHighPriority) {
    g_trace.clear();
    vectors[exc(-2)] = [] { trace("pendsv"); };
    vectors[exc(6)] = [] {
        sim_cpu_pend_sv();
        trace("irq6 out");
    };
    auto r = boot([] {
        // By priority alone, 0 would beat the line's 9 and PendSV would cut into the handler. The
        // expected trace has it wait for the handler to return.
        wr(kShpr3, 0); // PendSV left at priority 0, above the line
        nvic_prio(6, 9);
        nvic_enable(6);
        nvic_pend(6);
        trace("thread");
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(g_trace, (std::vector<std::string>{"irq6 out", "pendsv", "thread"}));
}

// A line held back by the priorities stays held back through many accesses, and is taken at the
// very access that lets it through, whatever that access changes.
struct ReleaseCase {
    const char* name;
    std::function<void()> hold;    // thread mode, before the line is pended
    std::function<void()> release; // inside the handler of line 3 (or thread mode)
    bool from_handler;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class SimRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(SimRelease, HeldBackLineIsTakenAtTheAccessThatReleasesIt) {
    // A static pointer lets the captureless lambdas reach the parameter. It is assigned separately
    // because a static initialiser would run only for the first case.
    static const ReleaseCase* c;
    c = &GetParam();
    g_trace.clear();
    vectors[exc(3)] = [] {
        trace("3 in");
        nvic_pend(8);
        for (int i = 0; i < 5; ++i)
            (void)rd(kStLoad);
        trace("8 still held");
        c->release();
        trace("after release");
    };
    vectors[exc(8)] = [] { trace("8"); };
    auto r = boot([] {
        nvic_enable(8);
        nvic_enable(3);
        c->hold();
        if (c->from_handler) {
            nvic_pend(3);
        } else {
            // Thread mode writes the same entry as the handler would, so one expected list serves
            // both kinds of case.
            g_trace.push_back("3 in");
            nvic_pend(8);
            for (int i = 0; i < 5; ++i)
                (void)rd(kStLoad);
            trace("8 still held");
            c->release();
            trace("after release");
        }
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    std::vector<std::string> expected{"3 in", "8 still held", "8", "after release"};
    EXPECT_EQ(g_trace, expected) << c->name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimRelease,
    ::testing::Values(
        // BASEPRI 0x50 holds priority 6 back; raising the line to 4 lets it through
        ReleaseCase{
            "priority_raised_above_basepri",
            [] {
                nvic_prio(8, 6);
                __set_BASEPRI(0x50);
            },
            [] { nvic_prio(8, 4); },
            false},
        ReleaseCase{
            "basepri_lowered",
            [] {
                // Here 0x60 is blocked by 0x50. The release writes the larger value 0x70, which
                // masks less, and 0x60 then passes.
                nvic_prio(8, 6);
                __set_BASEPRI(0x50);
            },
            [] { __set_BASEPRI(0x70); },
            false},
        // handler at 0b0110, line at 0b0100: one preemption group under PRIGROUP 5, two under 3
        ReleaseCase{
            "grouping_splits_the_priorities",
            [] {
                // Under PRIGROUP 5 only bits [7:6] decide, and 0x60 and 0x40 both have 01 there.
                // Under PRIGROUP 3 bits [7:4] decide, so 4 beats 6 and the line preempts.
                wr(kAircr, 0x05FA0000u | (5u << 8));
                nvic_prio(3, 0b0110);
                nvic_prio(8, 0b0100);
            },
            [] { wr(kAircr, 0x05FA0000u | (3u << 8)); },
            true},
        // the handler's own priority blocks the line; a higher priority for the line passes it
        ReleaseCase{
            "priority_raised_above_the_running_handler",
            [] {
                nvic_prio(3, 5);
                nvic_prio(8, 5);
            },
            [] { nvic_prio(8, 4); },
            true}),
    [](const auto& info) { return std::string(info.param.name); });
