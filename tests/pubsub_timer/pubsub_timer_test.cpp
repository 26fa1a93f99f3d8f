// Publish/subscribe hubs (call order, the publisher's thread, the message pointer, misuse) and
// software timers on the kernel's timer thread (one-shot, restart, periodic, stop, misuse).
#include "sync_test_support.h"

#include <core/pubsub.h>
#include <core/timer.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sync_test;
using vela_test::boot_with_body;

// Context for record_call. Several recorders point at one calls vector, so the order across
// subscribers shows up as the order of its entries. Only a pointer is held, so the vector must
// outlive the subscriptions.
struct Recorder {
    std::string name;
    std::vector<std::string>* calls;
};

// Logs one delivery as name:value@thread. The message is read as an int without a null check, so a
// hub using this callback must publish a valid int. Recorder "B" receiving 2 on thread Test gives
// "B:2@Test".
void record_call(const void* message, void* context) {
    Recorder* recorder = static_cast<Recorder*>(context);
    const int* value = static_cast<const int*>(message);
    const char* thread = vela_thread_get_name(vela_thread_get_current_id());
    recorder->calls->push_back(
        recorder->name + ":" + std::to_string(*value) + "@" + (thread ? thread : "?"));
}

// ---- pub/sub ------------------------------------------------------------------------------------

TEST(PubSub, LatestSubscriberIsCalledFirstOnThePublishersThread) {
    std::vector<std::string> calls;
    bool empty_publish_left_it_usable = false;
    auto r = boot_with_body([&] {
        VelaPubSub* hub = vela_pubsub_alloc();
        int value = 1;
        vela_pubsub_publish(hub, &value); // nobody listens: only the mutex is taken and given
        Recorder a{"A", &calls}, b{"B", &calls}, c{"C", &calls};
        VelaPubSubSubscription* sa = vela_pubsub_subscribe(hub, record_call, &a);
        // Kept in a flag and checked after the boot; it stays false if the body never gets this
        // far.
        empty_publish_left_it_usable = sa != nullptr;
        VelaPubSubSubscription* sb = vela_pubsub_subscribe(hub, record_call, &b);
        value = 2;
        vela_pubsub_publish(hub, &value);
        {
            Worker other("Other", VelaThreadPriorityHigh, [&] {
                // A local of the worker is enough as the message, because the callbacks read it on
                // this thread before the publish returns.
                int own = 3;
                vela_pubsub_publish(hub, &own);
            });
        }
        VelaPubSubSubscription* sc = vela_pubsub_subscribe(hub, record_call, &c);
        // Takes out the middle of three subscriptions, so the publish of 4 must still reach the
        // neighbours on both sides, c first and then a.
        vela_pubsub_unsubscribe(hub, sb);
        value = 4;
        vela_pubsub_publish(hub, &value);
        vela_pubsub_unsubscribe(hub, sa);
        vela_pubsub_unsubscribe(hub, sc);
        vela_pubsub_free(hub);
    });
    expect_body_done(r);
    EXPECT_TRUE(empty_publish_left_it_usable);
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{
            "B:2@Test", "A:2@Test", "B:3@Other", "A:3@Other", "C:4@Test", "A:4@Test"}));
}

// While one thread publishes (its callbacks holding the hub), a subscription from another thread
// waits for the publish to end and takes effect afterwards.
TEST(PubSub, SubscribingWaitsForAPublishInProgress) {
    std::vector<std::string> calls;
    auto r = boot_with_body([&] {
        VelaPubSub* hub = vela_pubsub_alloc();
        Recorder slow_recorder{"slow", &calls}, late{"late", &calls};
        // The callback below is a lambda without captures, so that it converts to a plain function
        // pointer; whatever it needs has to come through the context.
        struct Slow {
            Recorder* recorder;
        } slow{&slow_recorder};
        VelaPubSubSubscription* ss = vela_pubsub_subscribe(
            hub,
            [](const void* message, void* context) {
                record_call(message, static_cast<Slow*>(context)->recorder);
                // Keeps the publish open for 10 ticks, long enough for the worker that wakes after
                // 5 to try its subscribe in the middle of it.
                vTaskDelay(10); // another thread runs meanwhile
            },
            &slow);
        VelaPubSubSubscription* sl = nullptr;
        // Common zero for both threads' tick stamps, taken before the worker exists.
        uint32_t start = ticks();
        Worker other("Other", VelaThreadPriorityHigh, [&] {
            vTaskDelay(5); // wakes while the publish below is in progress
            sl = vela_pubsub_subscribe(hub, record_call, &late);
            calls.push_back("subscribed@" + std::to_string(ticks() - start));
        });
        int value = 1;
        vela_pubsub_publish(hub, &value);
        calls.push_back("published@" + std::to_string(ticks() - start));
        // The worker writes sl and adds the late subscriber. Joining first guarantees that both
        // are done before the second publish and before sl is used to unsubscribe.
        other.join();
        value = 2;
        vela_pubsub_publish(hub, &value);
        vela_pubsub_unsubscribe(hub, ss);
        vela_pubsub_unsubscribe(hub, sl);
        vela_pubsub_free(hub);
    });
    expect_body_done(r);
    // the subscribe waits for the publish that is in progress (until the slow callback's 10
    // ticks are over); the work of both may cross a few ticks after that at the reset clock
    ASSERT_EQ(calls.size(), 5u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0], "slow:1@Test");
    EXPECT_EQ(calls[3], "late:2@Test");
    EXPECT_EQ(calls[4], "slow:2@Test");
    // Checks that the entry starts with the given word and returns the tick after the "@":
    // "subscribed@10" gives 10. The prefix check doesn't stop the test, so an entry without a
    // number there makes stoi throw.
    auto tick_of = [](const std::string& s, const std::string& what) {
        EXPECT_EQ(s.rfind(what + "@", 0), 0u) << s;
        return std::stoi(s.substr(what.size() + 1));
    };
    const int subscribed = tick_of(calls[1], "subscribed");
    const int published = tick_of(calls[2], "published");
    // The subscribe is tried at about tick 5, so a stamp below 10 would mean that it got in before
    // the slow callback had finished.
    EXPECT_GE(subscribed, 10);
    EXPECT_LE(published, 13);
    EXPECT_LE(subscribed, published);
}

// One misuse and where its crash must be reported: origin is the thread's name, or "ISR USART1"
// for a call made in the interrupt. The name also becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct PubSubMisuseCase {
    const char* name;
    const char* origin;
    std::function<void()> body;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PubSubMisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class PubSubMisuse : public ::testing::TestWithParam<PubSubMisuseCase> {};

// Boots once per case, and requires both the check's message and the origin to match, so a crash
// in another context doesn't pass.
TEST_P(PubSubMisuse, Crashes) {
    const PubSubMisuseCase& param = GetParam();
    EXPECT_TRUE(
        vela_test::crashed_with(boot_with_body(param.body), "vela_check failed", param.origin))
        << param.name;
}

// Never touches its message, which lets the cases below publish a null pointer.
void nothing(const void*, void*) {}

const PubSubMisuseCase kPubSubMisuse[] = {
    {"UnsubscribingTwice",
     "Test",
     [] {
         VelaPubSub* hub = vela_pubsub_alloc();
         VelaPubSubSubscription* s = vela_pubsub_subscribe(hub, nothing, nullptr);
         vela_pubsub_unsubscribe(hub, s);
         vela_pubsub_unsubscribe(hub, s);
     }},
    {"UnsubscribingFromAnotherHub",
     "Test",
     [] {
         VelaPubSub* one = vela_pubsub_alloc();
         VelaPubSub* two = vela_pubsub_alloc();
         vela_pubsub_unsubscribe(two, vela_pubsub_subscribe(one, nothing, nullptr));
     }},
    {"NullCallback", "Test", [] { vela_pubsub_subscribe(vela_pubsub_alloc(), nullptr, nullptr); }},
    {"SubscribingFromACallbackOfTheSameHub",
     "Test",
     [] {
         // Static, so that the callback can name the hub without capturing it and still convert to
         // a function pointer.
         static VelaPubSub* hub = vela_pubsub_alloc();
         vela_pubsub_subscribe(
             hub,
             [](const void*, void*) { vela_pubsub_subscribe(hub, nothing, nullptr); },
             nullptr);
         vela_pubsub_publish(hub, nullptr);
     }},
    {"PublishingFromAnInterrupt",
     "ISR USART1",
     [] {
         // The hub is allocated on the thread, so the publish is the only hub call made in the
         // interrupt.
         VelaPubSub* hub = vela_pubsub_alloc();
         run_in_isr([hub] { vela_pubsub_publish(hub, nullptr); });
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PubSubMisuse,
    ::testing::ValuesIn(kPubSubMisuse),
    [](const ::testing::TestParamInfo<PubSubMisuseCase>& info) {
        return std::string(info.param.name);
    });

// ---- software timers ----------------------------------------------------------------------------

struct TimerLog {
    uint32_t start = 0;
    std::vector<std::string> calls;
};

// Logs the ticks since log->start and the running task's name, for example "100@TimersSrv". A test
// that moves start therefore changes the zero of all later entries.
void timer_fired(void* context) {
    TimerLog* log = static_cast<TimerLog*>(context);
    const char* thread = pcTaskGetName(xTaskGetCurrentTaskHandle());
    log->calls.push_back(std::to_string(ticks() - log->start) + "@" + thread);
}

// The second round restarts the timer at tick 60 of 100. One entry at 160 and none at 100 show
// that the restart replaced the first expiry instead of adding to it.
TEST(Timer, OneShotFiresOnceOnTheTimerThreadAndRestartsTheFullPeriod) {
    TimerLog log;
    VelaStatus started = VelaStatusError, restarted = VelaStatusError;
    auto r = boot_with_body([&] {
        VelaTimer* once = vela_timer_alloc(timer_fired, VelaTimerTypeOnce, &log);
        // The expected entries are exact ticks, so the count has to begin right at a tick.
        log.start = align_to_tick();
        started = vela_timer_start(once, 100);
        // Three periods long, so a one-shot that wrongly repeated would log again before the "--"
        // marker.
        vTaskDelay(300);
        log.calls.push_back("--");
        log.start = align_to_tick();
        vela_timer_start(once, 100);
        vTaskDelay(60);
        restarted = vela_timer_start(once, 100); // 100 again, from tick 60
        vTaskDelay(300);
    });
    expect_body_done(r);
    EXPECT_EQ(started, VelaStatusOk);
    EXPECT_EQ(restarted, VelaStatusOk);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"100@TimersSrv", "--", "160@TimersSrv"}));
}

TEST(Timer, PeriodicFiresEveryPeriodUntilStopped) {
    TimerLog log;
    VelaStatus stopped = VelaStatusError;
    auto r = boot_with_body([&] {
        VelaTimer* periodic = vela_timer_alloc(timer_fired, VelaTimerTypePeriodic, &log);
        log.start = align_to_tick();
        vela_timer_start(periodic, 50);
        // Ends between the fourth firing at 200 and the fifth due at 250, which keeps the stop
        // well away from either.
        vTaskDelay(220);
        stopped = vela_timer_stop(periodic);
        // Spans the firings that would have come at 250, 300, 350 and 400 had the stop not worked.
        vTaskDelay(200);
        log.calls.push_back("--");
        // log.start is not moved here, so the entries go on from the first start: 420 + 30 = 450,
        // then 480. The stop at 490 comes before the next one, due at 510.
        vela_timer_start(periodic, 30); // a new period, counted from now (tick 420)
        vTaskDelay(70);
        vela_timer_stop(periodic);
        vTaskDelay(100);
    });
    expect_body_done(r);
    EXPECT_EQ(stopped, VelaStatusOk);
    EXPECT_EQ(
        log.calls,
        (std::vector<std::string>{
            "50@TimersSrv",
            "100@TimersSrv",
            "150@TimersSrv",
            "200@TimersSrv",
            "--",
            "450@TimersSrv",
            "480@TimersSrv"}));
}

// Same scheme as PubSubMisuseCase, for the timer calls.
struct TimerMisuseCase {
    const char* name;
    const char* origin;
    std::function<void()> body;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TimerMisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerMisuse : public ::testing::TestWithParam<TimerMisuseCase> {};

TEST_P(TimerMisuse, Crashes) {
    const TimerMisuseCase& param = GetParam();
    EXPECT_TRUE(
        vela_test::crashed_with(boot_with_body(param.body), "vela_check failed", param.origin))
        << param.name;
}

void ignore(void*) {}

const TimerMisuseCase kTimerMisuse[] = {
    {"NullCallback", "Test", [] { vela_timer_alloc(nullptr, VelaTimerTypeOnce, nullptr); }},
    {"PeriodForever",
     "Test",
     [] {
         // The timer itself is valid, so the check that fails is the one on the period passed to
         // start.
         vela_timer_start(vela_timer_alloc(ignore, VelaTimerTypeOnce, nullptr), VelaWaitForever);
     }},
    {"StartFromAnInterrupt",
     "ISR USART1",
     [] {
         VelaTimer* timer = vela_timer_alloc(ignore, VelaTimerTypeOnce, nullptr);
         // Only the start runs in the interrupt; the timer was allocated on the thread.
         run_in_isr([timer] { vela_timer_start(timer, 10); });
     }},
    {"StopWithInterruptsMasked",
     "Test",
     [] {
         VelaTimer* timer = vela_timer_alloc(ignore, VelaTimerTypeOnce, nullptr);
         // Masking interrupts doesn't leave the thread, so the expected origin is still "Test".
         // They are not unmasked again, since the boot is expected to end in the stop.
         __disable_irq();
         vela_timer_stop(timer);
     }},
    {"AllocFromAnInterrupt",
     "ISR USART1",
     [] { run_in_isr([] { vela_timer_alloc(ignore, VelaTimerTypeOnce, nullptr); }); }},
};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    TimerMisuse,
    ::testing::ValuesIn(kTimerMisuse),
    [](const ::testing::TestParamInfo<TimerMisuseCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
