// Event groups: any/all waits, clear on exit, time-outs, sync, and the interrupt set that the
// timer task carries out.
#include "kernel_test_util.h"

#include <gtest/gtest.h>

using namespace ktest;

namespace {

// The message is checked as well as the reason, so a boot passes only if it ended because finish()
// let run() return from the scheduler.
void expect_ended(const sim::BootResult& r) {
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(r.message, "scheduler ended");
}

// Pads to at least two digits, so an empty group reads 0x00. The longest result, 0xFFFFFFFF, is
// ten characters and fits the buffer.
std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%02X", static_cast<unsigned>(v));
    return b;
}

TEST(KernelEventGroup, WaitConditionsAndClearOnExit) {
    struct Case {
        const char* what;
        EventBits_t preset;
        EventBits_t wait_for;
        bool all;
        bool clear;
        EventBits_t returned; // what the wait returns (0-timeout: the bits at that moment)
        EventBits_t left;     // bits left in the group
    };
    // In "any met, clear", 0x05 shares bit 0x01 with 0x03, so the wait succeeds. It returns the
    // value from before the clear, 0x05, and leaves 0x05 without 0x03, which is 0x04. In "all
    // unmet", bit 0x02 is missing: the wait fails at once and clears nothing, although clearing
    // was asked for.
    static const Case cases[] = {
        {"any met", 0x05, 0x03, false, false, 0x05, 0x05},
        {"any met, clear", 0x05, 0x03, false, true, 0x05, 0x04},
        {"all unmet", 0x05, 0x03, true, true, 0x05, 0x05},
        {"all met, clear", 0x07, 0x03, true, true, 0x07, 0x04},
        {"none set", 0x00, 0x10, false, true, 0x00, 0x00},
    };
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            StaticEventGroup_t buffer;
            EventGroupHandle_t g = xEventGroupCreateStatic(&buffer);
            for (const Case& c : cases) {
                // One group serves all the cases, so what the last one left must go first. The
                // mask covers the 24 bits an event group offers; the kernel keeps the top byte for
                // itself.
                xEventGroupClearBits(g, 0x00FFFFFF);
                xEventGroupSetBits(g, c.preset);
                // The kernel takes clear-on-exit before wait-for-all, the reverse of the order in
                // Case. Swapping the two would still compile.
                EventBits_t got = xEventGroupWaitBits(g, c.wait_for, c.clear, c.all, 0);
                out.push_back(
                    std::string(c.what) + " " + hex(got) + " " + hex(xEventGroupGetBits(g)));
            }
            finish();
        });
    });
    expect_ended(r);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(
            out[i],
            std::string(cases[i].what) + " " + hex(cases[i].returned) + " " + hex(cases[i].left));
    }
}

TEST(KernelEventGroup, WaitAllBlocksUntilEveryBitAndSetSeesTheClear) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static EventGroupHandle_t g;
        g = xEventGroupCreate();
        spawn("Main", 5, [] {
            // Both waiters rank above Main, so each runs and blocks inside its spawn() call, and
            // both are waiting before the first set.
            spawn("All", 7, [] {
                EventBits_t got = xEventGroupWaitBits(g, 0x0C, pdTRUE, pdTRUE, portMAX_DELAY);
                out.push_back("all woke " + hex(got));
            });
            spawn("Any", 6, [] {
                EventBits_t got = xEventGroupWaitBits(g, 0x0C, pdFALSE, pdFALSE, portMAX_DELAY);
                out.push_back("any woke " + hex(got));
            });
            // The set runs while the argument is being built, and the woken task preempts Main
            // before the call returns. The waiter's line therefore lands in the log ahead of
            // Main's.
            out.push_back("set 0x04 -> " + hex(xEventGroupSetBits(g, 0x04))); // wakes Any only
            // The group goes from 0x04 to 0x0D, which holds all of 0x0C. All gets 0x0D, the value
            // before its clear, while the set returns what remains, 0x01.
            out.push_back("set 0x09 -> " + hex(xEventGroupSetBits(g, 0x09))); // All clears 0x0C
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "any woke 0x04", "set 0x04 -> 0x04", "all woke 0x0D", "set 0x09 -> 0x01"};
    EXPECT_EQ(out, expected);
}

TEST(KernelEventGroup, TimedOutWaitReturnsTheBitsAsTheyAre) {
    static std::string out;
    auto r = run([] {
        spawn("Main", 5, [] {
            EventGroupHandle_t g = xEventGroupCreate();
            xEventGroupSetBits(g, 0x01);
            TickType_t t0 = xTaskGetTickCount();
            // Neither bit of 0x06 is ever set, so the wait runs its full 7 ticks. Clear on exit
            // applies only to a wait that was met, and the result is the unrelated bit 0x01.
            EventBits_t got = xEventGroupWaitBits(g, 0x06, pdTRUE, pdTRUE, 7);
            out = hex(got) + " after " + std::to_string(xTaskGetTickCount() - t0);
            vEventGroupDelete(g);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(out, "0x01 after 7");
}

TEST(KernelEventGroup, DeletingAGroupReleasesItsWaiters) {
    auto r = run([] {
        static EventGroupHandle_t g;
        g = xEventGroupCreate();
        spawn("Main", 5, [] {
            spawn("Waiter", 6, [] {
                EventBits_t got = xEventGroupWaitBits(g, 0x01, pdTRUE, pdFALSE, portMAX_DELAY);
                note("waiter woke " + hex(got));
            });
            note("deleting");
            // Deletion unblocks the waiter with a result of 0, which is how it can tell this from
            // a real set despite its endless time-out. Waiter outranks Main, so it logs before the
            // call returns.
            vEventGroupDelete(g);
            note("deleted");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "deleting waiter woke 0x00 deleted");
}

TEST(KernelEventGroup, SyncReleasesAllPartiesTogether) {
    auto r = run([] {
        static EventGroupHandle_t g;
        g = xEventGroupCreate();
        spawn("Main", 5, [] {
            for (int i = 0; i < 2; ++i) {
                // The body captures i by value because it outlives this pass of the loop. P0
                // brings bit 0x1 and P1 bit 0x2, and each blocks at once because 0x7 is not
                // complete.
                spawn(i ? "P1" : "P0", 6, [i] {
                    EventBits_t got = xEventGroupSync(g, 1u << i, 0x7, portMAX_DELAY);
                    note("p" + std::to_string(i) + " " + hex(got));
                });
            }
            note("main syncs");
            // Main's 0x4 completes 0x7, so this call succeeds without needing its 10 ticks.
            // Everyone gets 0x07 and a completed sync clears those bits, hence 0x00 left. P0 and
            // P1 rank higher and log before Main does.
            EventBits_t got = xEventGroupSync(g, 0x4, 0x7, 10);
            note("main " + hex(got) + " left " + hex(xEventGroupGetBits(g)));
            finish();
        });
    });
    expect_ended(r);
    // P0 and P1 share a priority: a tick between their wake-ups time-slices, in either order
    const std::string j = joined();
    EXPECT_TRUE(
        j == "main syncs p0 0x07 p1 0x07 main 0x07 left 0x00" ||
        j == "main syncs p1 0x07 p0 0x07 main 0x07 left 0x00")
        << j;
}

TEST(KernelEventGroup, InterruptSetIsCarriedOutByTheTimerTask) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static EventGroupHandle_t g;
        g = xEventGroupCreate();
        spawn("Main", 5, [] {
            // Waiter ranks below Main, so it does not begin its wait until Main blocks in the
            // first delay.
            spawn("Waiter", 4, [] {
                EventBits_t got = xEventGroupWaitBits(g, 0x02, pdTRUE, pdFALSE, portMAX_DELAY);
                out.push_back("waiter woke " + hex(got) + " on " + name_of_current());
            });
            TaskHandle_t timers = xTimerGetTimerDaemonTaskHandle();
            vTaskSuspend(timers); // nothing can carry the set out for now
            static BaseType_t posted;
            // A result of 1 means only that the request was queued for the timer task; the group
            // itself has not changed yet.
            interrupt([] { posted = xEventGroupSetBitsFromISR(g, 0x02, nullptr); });
            out.push_back(
                "posted " + std::to_string(posted) + ", bits " + hex(xEventGroupGetBits(g)));
            vTaskDelay(5);
            out.push_back("timer task suspended, bits " + hex(xEventGroupGetBits(g)));
            vTaskResume(timers); // TimersSrv (2) below Main (5): still nothing
            out.push_back("resumed, bits " + hex(xEventGroupGetBits(g)));
            vTaskDelay(1); // Waiter (4) is blocked, so TimersSrv runs and sets the bit
            out.push_back("main again");
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "posted 1, bits 0x00",
        "timer task suspended, bits 0x00",
        "resumed, bits 0x00",
        "waiter woke 0x02 on Waiter",
        "main again"};
    EXPECT_EQ(out, expected);
}

TEST(KernelEventGroup, InterruptSetFailsWhenTheTimerQueueIsFull) {
    static int accepted = 0;
    static BaseType_t last = pdPASS;
    auto r = run([] {
        static EventGroupHandle_t g;
        g = xEventGroupCreate();
        spawn("Main", 5, [] {
            interrupt([] {
                // All the posts come from a single interrupt, so the timer task cannot empty the
                // queue between them and the one extra post must be refused. The modulo keeps the
                // shifted bit within the 24 usable ones.
                for (int i = 0; i < configTIMER_QUEUE_LENGTH + 1; ++i) {
                    last = xEventGroupSetBitsFromISR(g, 1u << (i % 24), nullptr);
                    if (last == pdPASS)
                        ++accepted;
                }
            });
            vTaskDelay(5); // time for the timer task to apply the deferred sets
            // The first eight accepted posts set bits 0 to 7. Masking to the low byte keeps the
            // expected value the same for any queue length from eight up.
            note(hex(xEventGroupGetBits(g) & 0xFF));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(accepted, configTIMER_QUEUE_LENGTH);
    EXPECT_EQ(last, pdFAIL);
    EXPECT_EQ(joined(), "0xFF");
}

} // namespace
