// Software timers on "TimersSrv": one-shot and auto-reload, stop, reset, period changes, delete,
// ids, commands from interrupts, pended function calls; the order of expiries and commands on
// one tick, starts processed late, and a tick or a preemption between the timer task's read of
// the tick and its wait.
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <sim/core.h>

using namespace ktest;

namespace {

void expect_ended(const sim::BootResult& r) {
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(r.message, "scheduler ended");
}

std::vector<std::string> fired;

void record(TimerHandle_t t) {
    fired.push_back(
        std::string(pcTimerGetName(t)) + "@" + std::to_string(xTaskGetTickCount()) + " on " +
        name_of_current());
}

TEST(KernelTimer, OneShotAndAutoReloadFireOnTheTimerTask) {
    fired.clear();
    static BaseType_t one_active_after = -1, auto_active = -1;
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t one = xTimerCreate("one", 5, pdFALSE, nullptr, record);
            StaticTimer_t buffer;
            TimerHandle_t rep = xTimerCreateStatic("rep", 4, pdTRUE, nullptr, record, &buffer);
            xTimerStart(one, 0);
            xTimerStart(rep, 0);
            vTaskDelay(13);
            one_active_after = xTimerIsTimerActive(one);
            auto_active = xTimerIsTimerActive(rep);
            xTimerStop(rep, 0);
            vTaskDelay(10); // stopped: no more firings
            xTimerDelete(one, 0);
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "rep@4 on TimersSrv", "one@5 on TimersSrv", "rep@8 on TimersSrv", "rep@12 on TimersSrv"};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(one_active_after, pdFALSE);
    EXPECT_EQ(auto_active, pdTRUE);
}

TEST(KernelTimer, ResetAndChangePeriodRestartFromTheCommand) {
    fired.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t a = xTimerCreate("a", 10, pdFALSE, nullptr, record);
            TimerHandle_t b = xTimerCreate("b", 10, pdFALSE, nullptr, record);
            TimerHandle_t c = xTimerCreate("c", 100, pdFALSE, nullptr, record);
            xTimerStart(a, 0);
            xTimerStart(b, 0);
            vTaskDelay(6);
            xTimerReset(a, 0);           // now due at 16
            xTimerChangePeriod(b, 3, 0); // due at 9, and its period is 3 from now on
            xTimerChangePeriod(c, 2, 0); // a dormant timer starts: due at 8
            vTaskDelay(20);
            note("b period " + std::to_string(xTimerGetPeriod(b)));
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "c@8 on TimersSrv", "b@9 on TimersSrv", "a@16 on TimersSrv"};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(joined(), "b period 3");
}

TEST(KernelTimer, CommandsTakeEffectWhenTheTimerTaskRuns) {
    fired.clear();
    static BaseType_t active_before = -1, active_after = -1;
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t t = xTimerCreate("t", 3, pdFALSE, nullptr, record);
            xTimerStart(t, 0);
            active_before = xTimerIsTimerActive(t); // TimersSrv (2) has not run yet
            busy_until(2);                          // it cannot run while Main is busy
            vTaskDelay(1);                          // it runs at 2: due at 0 + 3
            active_after = xTimerIsTimerActive(t);
            vTaskDelay(5);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(active_before, pdFALSE);
    EXPECT_EQ(active_after, pdTRUE);
    std::vector<std::string> expected = {"t@3 on TimersSrv"};
    EXPECT_EQ(fired, expected);
}

TEST(KernelTimer, AutoReloadCatchesUpMissedPeriods) {
    fired.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t t = xTimerCreate("t", 2, pdTRUE, nullptr, record);
            xTimerStart(t, 0);
            vTaskDelay(1);
            busy_until(7); // TimersSrv starved from 1 to 7: due 2, 4, 6 are missed
            vTaskDelay(2);
            finish();
        });
    });
    expect_ended(r);
    // each missed period still fires once, late; then the period continues from the schedule
    std::vector<std::string> expected = {
        "t@7 on TimersSrv", "t@7 on TimersSrv", "t@7 on TimersSrv", "t@8 on TimersSrv"};
    EXPECT_EQ(fired, expected);
}

int id_a, id_b;

TEST(KernelTimer, IdsReloadModeAndDaemonHandle) {
    static void* ids[2];
    static BaseType_t mode[2];
    static bool daemon_is_timers = false;
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t t = xTimerCreate("t", 1, pdFALSE, &id_a, record);
            ids[0] = pvTimerGetTimerID(t);
            vTimerSetTimerID(t, &id_b);
            ids[1] = pvTimerGetTimerID(t);
            mode[0] = xTimerGetReloadMode(t);
            vTimerSetReloadMode(t, pdTRUE);
            mode[1] = xTimerGetReloadMode(t);
            daemon_is_timers =
                std::string(pcTaskGetName(xTimerGetTimerDaemonTaskHandle())) == "TimersSrv";
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(ids[0], static_cast<void*>(&id_a));
    EXPECT_EQ(ids[1], static_cast<void*>(&id_b));
    EXPECT_EQ(mode[0], pdFALSE);
    EXPECT_EQ(mode[1], pdTRUE);
    EXPECT_TRUE(daemon_is_timers);
}

TEST(KernelTimer, InterruptCommandsAndPendedCalls) {
    fired.clear();
    static std::vector<std::string> calls;
    calls.clear();
    auto r = run([] {
        static TimerHandle_t t;
        t = xTimerCreate("isr", 4, pdFALSE, nullptr, record);
        spawn("Main", 5, [] {
            vTaskDelay(2);
            interrupt([] {
                xTimerStartFromISR(t, nullptr);
                xTimerPendFunctionCallFromISR(
                    [](void* p, uint32_t v) {
                        calls.push_back(
                            std::string(static_cast<const char*>(p)) + " " + std::to_string(v) +
                            " on " + name_of_current());
                    },
                    const_cast<char*>("from isr"),
                    7,
                    nullptr);
            });
            xTimerPendFunctionCall(
                [](void* p, uint32_t v) {
                    calls.push_back(
                        std::string(static_cast<const char*>(p)) + " " + std::to_string(v) +
                        " on " + name_of_current());
                },
                const_cast<char*>("from task"),
                9,
                0);
            vTaskDelay(10);
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected_calls = {
        "from isr 7 on TimersSrv", "from task 9 on TimersSrv"};
    EXPECT_EQ(calls, expected_calls);
    std::vector<std::string> expected = {"isr@6 on TimersSrv"};
    EXPECT_EQ(fired, expected);
}

// The timer task expires one timer, then runs the commands queued so far, then looks at the
// next timer: a callback's command to a timer due on the same tick takes effect first.
struct SameTickCase {
    const char* name;
    void (*command)(TimerHandle_t other);
    std::vector<std::string> fired;
};

void PrintTo(const SameTickCase& c, std::ostream* os) {
    *os << c.name;
}

class SameTick : public ::testing::TestWithParam<SameTickCase> {};

TEST_P(SameTick, CommandFromACallbackReachesTheNextTimer) {
    static SameTickCase c;
    c = GetParam();
    fired.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            static TimerHandle_t b;
            b = xTimerCreate("B", 5, pdFALSE, nullptr, record);
            TimerHandle_t a = xTimerCreate("A", 5, pdFALSE, nullptr, [](TimerHandle_t t) {
                record(t);
                c.command(b);
            });
            vTaskDelay(1);
            xTimerStart(a, 0); // both due at 6, A first
            xTimerStart(b, 0);
            vTaskDelay(20);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(fired, c.fired);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    SameTick,
    ::testing::Values(
        SameTickCase{"Stop", [](TimerHandle_t b) { xTimerStop(b, 0); }, {"A@6 on TimersSrv"}},
        // a reset restarts the period from the tick it was issued at
        SameTickCase{
            "Reset",
            [](TimerHandle_t b) { xTimerReset(b, 0); },
            {"A@6 on TimersSrv", "B@11 on TimersSrv"}}),
    [](const ::testing::TestParamInfo<SameTickCase>& info) {
        return std::string(info.param.name);
    });

// A start that the timer task processes only after the timer's expiry (the task was starved) runs
// the callback then, and an auto-reload timer's missed periods with it, before the stop queued
// behind the start: the callback is due "period ticks after xTimerStart was called".
struct LateStartCase {
    const char* name;
    BaseType_t auto_reload;
    TickType_t busy_until;
    std::vector<std::string> fired;
};

void PrintTo(const LateStartCase& c, std::ostream* os) {
    *os << c.name;
}

class LateStart : public ::testing::TestWithParam<LateStartCase> {};

TEST_P(LateStart, FiresBeforeTheStopQueuedBehindIt) {
    static LateStartCase c;
    c = GetParam();
    fired.clear();
    static BaseType_t active_after = -1;
    auto r = run([] {
        spawn("Main", 5, [] {
            TimerHandle_t t = xTimerCreate("t", 2, c.auto_reload, nullptr, record);
            vTaskDelay(1);
            xTimerStart(t, 0); // due at 3
            busy_until(c.busy_until);
            xTimerStop(t, 0);
            vTaskDelay(10);
            active_after = xTimerIsTimerActive(t);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(fired, c.fired);
    EXPECT_EQ(active_after, pdFALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Timers,
    LateStart,
    ::testing::Values(
        LateStartCase{"OneShot", pdFALSE, 6, {"t@6 on TimersSrv"}},
        // due 3, 5 and 7 all passed by 8; the next one, 9, is the one the stop cancels
        LateStartCase{
            "AutoReload", pdTRUE, 8, {"t@8 on TimersSrv", "t@8 on TimersSrv", "t@8 on TimersSrv"}}),
    [](const ::testing::TestParamInfo<LateStartCase>& info) {
        return std::string(info.param.name);
    });

// Something lands right after the timer task has read the tick for its next wait: the wait still
// ends at the expiry computed from that tick, not later.
std::function<void()> g_in_the_gap;
TimerHandle_t g_gap_timer;

} // namespace

extern "C" void vela_kernel_timer_task_read_tick(void) {
    // once, at the first read that has the test's timer listed
    if (g_in_the_gap && g_gap_timer && xTimerIsTimerActive(g_gap_timer)) {
        auto action = std::move(g_in_the_gap);
        g_in_the_gap = nullptr;
        action();
    }
}

namespace {

struct GapCase {
    const char* name;
    void (*action)();
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

TaskHandle_t g_hog;

class BetweenTickReadAndWait : public ::testing::TestWithParam<GapCase> {};

TEST_P(BetweenTickReadAndWait, TimerStillFiresOnTime) {
    static GapCase c;
    c = GetParam();
    fired.clear();
    static bool action_ran = false;
    auto r = run([] {
        // a task above the timer task that, once notified, keeps the processor for 3 ticks
        g_hog = spawn("Hog", 6, [] {
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            busy_until(xTaskGetTickCount() + 3);
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        });
        spawn("Main", 5, [] {
            g_gap_timer = xTimerCreate("t", 5, pdFALSE, nullptr, record);
            g_in_the_gap = [] {
                action_ran = true;
                c.action();
            };
            vTaskDelay(1);
            xTimerStart(g_gap_timer, 0); // due at 6
            vTaskDelay(20);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_TRUE(action_ran);
    std::vector<std::string> expected = {"t@6 on TimersSrv"};
    EXPECT_EQ(fired, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps,
    BetweenTickReadAndWait,
    ::testing::Values(
        // the processor runs on past the next tick boundary
        GapCase{"Tick", [] { sim::consume(1500 * sim::kUs); }},
        // an interrupt readies a task of higher priority, which runs for 3 ticks
        GapCase{
            "Preemption",
            [] {
                interrupt([] {
                    BaseType_t woken = pdFALSE;
                    vTaskNotifyGiveFromISR(g_hog, &woken);
                    portYIELD_FROM_ISR(woken);
                });
            }}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

} // namespace
