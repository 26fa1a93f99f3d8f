// Virtual time, timed events and the idle jump.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace simtest;

// The events are queued out of time order, with pairs at 1, 3 and 5 ms, so neither insertion order
// alone nor an arbitrary choice between equal times gives the expected list.
TEST(SimTime, EventsRunInTimeOrderAndSameTimeInSchedulingOrder) {
    std::vector<std::string> order;
    sim::Time t_idle = 0;
    auto r = boot([&] {
        sim::at(3 * sim::kMs, [&] { order.push_back("c@3"); });
        sim::at(1 * sim::kMs, [&] { order.push_back("a@1"); });
        sim::at(3 * sim::kMs, [&] { order.push_back("d@3"); });
        sim::at(1 * sim::kMs, [&] { order.push_back("b@1"); });
        sim::EventId gone = sim::at(2 * sim::kMs, [&] { order.push_back("cancelled"); });
        sim::cancel(gone);
        sim::cancel(gone); // second cancel is a no-op
        // an event scheduling another at its own time runs after those already queued
        sim::at(5 * sim::kMs, [&] {
            order.push_back("e@5");
            sim::after(0, [&] { order.push_back("g@5"); });
        });
        sim::at(5 * sim::kMs, [&] { order.push_back("f@5"); });
        // One call spans every queued event, so all of them run inside it. Reading exactly 10 ms
        // afterwards shows that the callbacks add no device time of their own.
        sim::consume(10 * sim::kMs);
        t_idle = sim::now();
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "b@1", "c@3", "d@3", "e@5", "f@5", "g@5"}));
    EXPECT_EQ(t_idle, 10 * sim::kMs);
}

TEST(SimTime, EventTimeIsNowWhileItRuns) {
    std::vector<sim::Time> seen;
    auto r = boot([&] {
        for (sim::Time t : {sim::Time(1500), sim::Time(250000), sim::Time(7 * sim::kMs)}) {
            sim::at(t, [&] { seen.push_back(sim::now()); });
        }
        // A single step passes all three times, so each callback must see its own event's time,
        // not the start or end of this step.
        sim::consume(sim::kSec);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle);
    EXPECT_EQ(seen, (std::vector<sim::Time>{1500, 250000, 7 * sim::kMs}));
}

// A register of the core (SysTick, on its private bus) costs the load alone; one of a peripheral
// (a plain word the test maps behind the AHB/APB bridge) the load and the bridge's 4 wait states.
TEST(SimTime, BusAccessCostsCyclesOfTheCoreClock) {
    struct Word : sim::Device {
        uint32_t read(uint32_t, unsigned) override { return 0; }
        void write(uint32_t, uint32_t, unsigned) override {}
    };
    static Word word;
    struct Reading {
        sim::Time at4 = 0, at160 = 0;
    };
    Reading core, peripheral;
    auto r = boot([&] {
        constexpr uint32_t kPeripheral = 0x40000000u;
        sim::map(kPeripheral, 4, &word, "word");
        const auto time_1000 = [](uint32_t address) {
            const sim::Time t0 = sim::now();
            for (int i = 0; i < 1000; ++i)
                (void)rd(address);
            return sim::now() - t0;
        };
        core.at4 = time_1000(kStLoad);
        peripheral.at4 = time_1000(kPeripheral);
        sim::set_cpu_hz(160000000);
        core.at160 = time_1000(kStLoad);
        peripheral.at160 = time_1000(kPeripheral);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    // 1 cycle: 250 ns at 4 MHz, 6.25 ns at 160 MHz
    EXPECT_EQ(core.at4, 1000 * 250u);
    EXPECT_EQ(core.at160, 1000 * 25u / 4u);
    // 5 cycles: 1.25 us at 4 MHz, 31.25 ns at 160 MHz
    EXPECT_EQ(peripheral.at4, 1000 * 1250u);
    EXPECT_EQ(peripheral.at160, 1000 * 125u / 4u);
}

TEST(SimTime, IdleJumpsToTheNextEventAndReturnsAfterAHandler) {
    // Static, so that the handler lambda can count without a capture; it is zeroed below because
    // its value outlives one run of the test.
    static int handled;
    handled = 0;
    vectors[exc(5)] = [] { ++handled; };
    std::vector<sim::Time> woke;
    auto r = boot([&] {
        nvic_enable(5);
        sim::at(2 * sim::kSec, [] { sim::irq_pend(5); });
        // an event that raises nothing does not wake the idle step
        sim::at(1 * sim::kSec, [] {});
        sim::at(3 * sim::kSec, [] { sim::irq_pend(5); });
        sim_cpu_idle();
        woke.push_back(sim::now());
        sim_cpu_idle();
        woke.push_back(sim::now());
        sim_cpu_idle(); // nothing left: the boot ends here
        woke.push_back(sim::now());
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(handled, 2);
    // Two entries also show that the third idle call never returned. The check is fatal because
    // both elements are read next.
    ASSERT_EQ(woke.size(), 2u);
    // the jump lands on the event; taking the interrupt costs its entry cycles (12 at 4 MHz)
    EXPECT_EQ(woke[0], 2 * sim::kSec + 3000);
    // One cycle at 4 MHz is 250 ns, so 12 entry cycles add 3000 ns to the event's time.
    EXPECT_EQ(woke[1], 3 * sim::kSec + 3000);
    EXPECT_EQ(r.end_time, 3 * sim::kSec + 3000);
}

TEST(SimTime, TimeLimitEndsTheBootAtTheLimit) {
    bool after_limit = false;
    sim::BootOptions o;
    o.time_limit_s = 0.25;
    auto r = boot(
        [&] {
            sim::at(200 * sim::kMs, [] {});
            sim::at(300 * sim::kMs, [&] { after_limit = true; });
            // The loop has no exit, so only the limit, set between the two events, can end this
            // boot.
            for (;;)
                sim::consume(sim::kMs);
        },
        o);
    EXPECT_EQ(r.reason, sim::EndReason::TimeLimit);
    EXPECT_EQ(r.end_time, 250 * sim::kMs);
    EXPECT_FALSE(after_limit);
}

TEST(SimTime, UntilTextSplitAcrossWritesEndsTheBoot) {
    sim::BootOptions o;
    o.until = "Startup complete";
    int writes_after = 0;
    auto r = boot(
        [&] {
            // The awaited text is cut twice, so no single write holds it and the match has to span
            // all three.
            sim::log_output("boot... Start", 13);
            sim::consume(sim::kMs);
            sim::log_output("up compl", 8);
            sim::consume(sim::kMs);
            sim::log_output("ete\r\n", 5);
            // the end is taken at the next preemption point
            sim::consume(sim::kMs);
            ++writes_after;
        },
        o);
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(writes_after, 0);
    EXPECT_EQ(r.log, "boot... Startup complete\r\n");
    // Only the first two 1 ms steps count; the third ends the boot before it adds any time.
    EXPECT_EQ(r.end_time, 2 * sim::kMs);
}

TEST(SimTime, RequestEndFromAnEventTakesEffectAfterIt) {
    auto r = boot([] {
        sim::at(5 * sim::kMs, [] { sim::request_end(sim::EndReason::Reset, "watchdog"); });
        // Nothing here returns, so the boot ends only through the event's request, whose reason
        // and message reach the result unchanged.
        for (;;)
            sim::consume(sim::kMs);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Reset);
    EXPECT_EQ(r.message, "watchdog");
    EXPECT_EQ(r.end_time, 5 * sim::kMs);
}
