// Event loop: subscriptions (level, edge, once) and the turns they take, signals from threads and
// interrupts, timers (order, missed periods, requests), the tick, custom events, pending
// callbacks, stopping and freeing, and the misuse that crashes. Times are exact tick counts.
#include "sync_test_support.h"

#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr_heap.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/timer.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sync_test;
using vela_test::boot_with_body;

// The firmware's C callbacks with a host std::function as context.
using ObjectFn = std::function<void(VelaEventLoopObject*)>;
// The context is the address of a std::function, so that object has to stay alive and in place for
// as long as the loop may still call it. The tests keep it as a local of the body that also runs
// the loop.
void call_object_fn(VelaEventLoopObject* object, void* context) {
    (*static_cast<ObjectFn*>(context))(object);
}
using CustomFn = std::function<void(uint32_t)>;
void call_custom_fn(uint32_t events, void* context) {
    (*static_cast<CustomFn*>(context))(events);
}
using Fn = std::function<void()>;

// A loop timer whose callback is a host function.
struct LoopTimer {
    // The timer is given the address of this member, so a LoopTimer must not be copied or moved
    // while its timer exists. There is no destructor to release the timer: a test calls free()
    // itself, before it frees the loop, because freeing a loop with a live timer crashes
    // (FreeingALoopWithALiveTimer).
    Fn fn;
    VelaEventLoopTimer* timer = nullptr;
    LoopTimer(VelaEventLoop* loop, VelaEventLoopTimerType type, Fn f) : fn(std::move(f)) {
        timer = vela_event_loop_timer_alloc(loop, call_fn, type, &fn);
    }
    void start(uint32_t interval) { vela_event_loop_timer_start(timer, interval); }
    // Call it once per timer. Any later request on the same timer hits the check shown in
    // TimerRequestAfterFree.
    void free() { vela_event_loop_timer_free(timer); }
};

// The zero timeout keeps a callback from blocking the loop. On an empty queue the status check
// records a failure, and -1 comes back, which no test puts into a queue.
int take_int(VelaMessageQueue* queue) {
    int value = -1;
    EXPECT_EQ(vela_message_queue_get(queue, &value, 0), VelaStatusOk);
    return value;
}

// Also without waiting: a put into a full queue is recorded as a failure instead of blocking the
// caller.
void put_int(VelaMessageQueue* queue, int value) {
    EXPECT_EQ(vela_message_queue_put(queue, &value, 0), VelaStatusOk);
}

// ---- subscriptions ----------------------------------------------------------------------------

TEST(EventLoop, QueueFilledBeforeSubscribingIsHandledOnTheFirstPass) {
    std::vector<int> got;
    // Starts at a value the final check rejects, so a run that is never measured cannot pass.
    uint32_t elapsed = 99;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* queue = vela_message_queue_alloc(4, sizeof(int));
        // Both messages go in before the subscription exists, so no later put can wake the loop.
        // The callback is reached only if the loop looks at the queue's level itself.
        put_int(queue, 7);
        put_int(queue, 8);
        ObjectFn on_in = [&](VelaEventLoopObject* object) {
            EXPECT_EQ(object, queue);
            got.push_back(take_int(queue));
            if (got.size() == 2)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_subscribe_message_queue(
            loop, queue, VelaEventLoopEventIn, call_object_fn, &on_in);
        const uint32_t start = ticks();
        vela_event_loop_run(loop);
        elapsed = ticks() - start;
        // The teardown order matters: freeing a queue that a loop still watches crashes, and so
        // does freeing a loop that still has a subscription. Hence unsubscribe, then queue, then
        // loop.
        vela_event_loop_unsubscribe(loop, queue);
        vela_message_queue_free(queue);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(got, (std::vector<int>{7, 8}));
    EXPECT_LE(elapsed, 1u); // no wait: at most a tick that the pass's own work crosses
}

TEST(EventLoop, ReadyLevelSubscriptionsTakeTurns) {
    std::vector<std::string> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* a = vela_message_queue_alloc(4, sizeof(int));
        VelaMessageQueue* b = vela_message_queue_alloc(4, sizeof(int));
        // Both queues are full of work before the loop starts, so both subscriptions are ready on
        // every turn until the last message. A loop that drained one object first would record a1,
        // a2, a3 before b11.
        for (int i = 1; i <= 3; i++) {
            put_int(a, i);
            put_int(b, 10 + i);
        }
        // Each call takes one message of three and goes to the back behind the other queue.
        ObjectFn on_a = [&](VelaEventLoopObject*) {
            calls.push_back("a" + std::to_string(take_int(a)));
        };
        ObjectFn on_b = [&](VelaEventLoopObject*) {
            calls.push_back("b" + std::to_string(take_int(b)));
        };
        vela_event_loop_subscribe_message_queue(
            loop, a, VelaEventLoopEventIn, call_object_fn, &on_a);
        vela_event_loop_subscribe_message_queue(
            loop, b, VelaEventLoopEventIn, call_object_fn, &on_b);
        // Neither queue callback stops the loop, so this timer ends the run. Tick 5 leaves time
        // for all six messages, and a surplus call would show as a seventh entry and a failed
        // take.
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        stopper.start(5);
        vela_event_loop_run(loop);
        stopper.free();
        vela_event_loop_unsubscribe(loop, a);
        vela_event_loop_unsubscribe(loop, b);
        vela_message_queue_free(a);
        vela_message_queue_free(b);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b11", "a2", "b12", "a3", "b13"}));
}

// One row of the flag table. The expected calls follow from the first numbers: Level with 3 queued
// and 1 put later gives 3 + 1 = 4, while Edge with 3 queued and 2 puts gives 2, since messages
// present before the subscription are not signals.
struct FlagCase {
    const char* name;
    VelaEventLoopEvent event;
    int prefill;    // messages queued before subscribing
    int later_puts; // single puts at ticks 5, 10, ... while the loop runs
    int expected_calls;
    bool subscribed_after; // false: the subscription is gone after the run
};

// Test names and failure messages show the case by its name.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopFlags : public ::testing::TestWithParam<FlagCase> {};

// Every callback takes one message. Level: called while a message is queued. Edge: once per
// signal, whatever is left. Once: removed after its first call.
TEST_P(EventLoopFlags, CallsPerSignalAndLevel) {
    const FlagCase param = GetParam();
    int calls = 0;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* queue = vela_message_queue_alloc(8, sizeof(int));
        for (int i = 0; i < param.prefill; i++)
            put_int(queue, i);
        // Taking exactly one message per call is what separates the modes. Under Level the rest of
        // the queue causes further calls, under Edge it stays where it is: 3 + 2 - 2 = 3 messages
        // are left at the end of that case.
        ObjectFn on_in = [&](VelaEventLoopObject*) {
            calls++;
            take_int(queue);
        };
        vela_event_loop_subscribe_message_queue(loop, queue, param.event, call_object_fn, &on_in);
        int puts = 0;
        // Keeps firing every 5 ticks until the end but puts only later_puts messages, at separate
        // ticks, so that two puts cannot merge into one signal. With 2 puts they land at ticks 5
        // and 10.
        LoopTimer feeder(loop, VelaEventLoopTimerTypePeriodic, [&] {
            if (puts < param.later_puts)
                put_int(queue, 100 + puts++);
        });
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        feeder.start(5);
        // Long after the last put at tick 10, so a call that should not happen has time to show up
        // in the count.
        stopper.start(50);
        vela_event_loop_run(loop);
        feeder.free();
        stopper.free();
        // A subscription that is gone leaves the object free for a new one (a second one would
        // crash).
        ObjectFn unused = [](VelaEventLoopObject*) {};
        // For the two Once cases this subscription also proves the removal: if the old one were
        // still there, the check seen in SubscribingAnObjectTwice would crash the run.
        if (!param.subscribed_after) {
            vela_event_loop_subscribe_message_queue(
                loop,
                queue,
                VelaEventLoopEventIn | VelaEventLoopEventFlagEdge,
                call_object_fn,
                &unused);
        }
        // Removes either the original subscription or the replacement made just above. Without
        // that replacement the Once cases would crash here, because unsubscribing an unknown
        // object fails a check.
        vela_event_loop_unsubscribe(loop, queue);
        vela_message_queue_free(queue);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(calls, param.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Flags,
    EventLoopFlags,
    ::testing::Values(
        FlagCase{"Level", VelaEventLoopEventIn, 3, 1, 4, true},
        FlagCase{"Edge", VelaEventLoopEventIn | VelaEventLoopEventFlagEdge, 3, 2, 2, true},
        FlagCase{"Once", VelaEventLoopEventIn | VelaEventLoopEventFlagOnce, 3, 1, 1, false},
        FlagCase{
            "EdgeOnce",
            VelaEventLoopEventIn | VelaEventLoopEventFlagEdge | VelaEventLoopEventFlagOnce,
            0,
            2,
            1,
            false}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST(EventLoop, OutSubscriptionIsCalledWhenSpaceFrees) {
    std::vector<uint32_t> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* queue = vela_message_queue_alloc(2, sizeof(int));
        // The queue holds two messages and starts full, so the Out level is false at the
        // subscription and no call may come before the first take at tick 5.
        put_int(queue, 1);
        put_int(queue, 2);
        const uint32_t start = align_to_tick();
        ObjectFn on_out = [&](VelaEventLoopObject*) {
            calls.push_back(ticks() - start);
            put_int(queue, 3); // full again: the level no longer holds
        };
        vela_event_loop_subscribe_message_queue(
            loop, queue, VelaEventLoopEventOut, call_object_fn, &on_out);
        // Runs at tick 5 and at tick 10. The second take frees a slot and stops the loop in the
        // same callback, so the Out signal and the stop are pending together.
        LoopTimer consumer(loop, VelaEventLoopTimerTypePeriodic, [&] {
            take_int(queue);
            if (ticks() - start == 10)
                vela_event_loop_stop(loop);
        });
        consumer.start(5);
        vela_event_loop_run(loop);
        // The stop came with the Out signal of the last get: the next run handles it.
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        // One tick is enough to handle the signal left over and ends the second run at tick 11,
        // before the consumer's next period at 15 could free another slot.
        stopper.start(1);
        vela_event_loop_run(loop);
        consumer.free();
        stopper.free();
        vela_event_loop_unsubscribe(loop, queue);
        vela_message_queue_free(queue);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // The second entry is still 10, since the second run starts in the tick in which the first one
    // stopped and handles the pending signal at once.
    EXPECT_EQ(calls, (std::vector<uint32_t>{5, 10}));
}

TEST(EventLoop, UnsubscribingAndFreeingTheObjectInsideItsCallbackIsSafe) {
    int calls = 0;
    size_t heap_before = 0, heap_after = 0;
    auto r = boot_with_body([&] {
        // Measured before the loop exists and again after it is freed, so the loop, the queue, the
        // subscription and the stopper's timer must all have given their memory back for the two
        // numbers to match.
        heap_before = settled_free_heap();
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* queue = vela_message_queue_alloc(4, sizeof(int));
        put_int(queue, 1);
        put_int(queue, 2);
        ObjectFn on_in = [&](VelaEventLoopObject*) {
            calls++;
            take_int(queue);
            // Unsubscribing has to come before the free, because a watched queue refuses to be
            // freed. One of the two messages is still queued here, so the level still holds, and
            // the loop must not look at the queue again once this callback returns.
            vela_event_loop_unsubscribe(loop, queue);
            vela_message_queue_free(queue);
        };
        vela_event_loop_subscribe_message_queue(
            loop, queue, VelaEventLoopEventIn, call_object_fn, &on_in);
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        // Ends the run, since the callback does not. The three ticks give a wrong second call on
        // the remaining message time to happen.
        stopper.start(3);
        vela_event_loop_run(loop);
        stopper.free();
        vela_event_loop_free(loop);
        heap_after = xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heap_after, heap_before) << "the subscription was not released";
}

TEST(EventLoop, SemaphoreReleasedByAnInterruptWakesTheLoop) {
    std::vector<uint32_t> calls;
    std::vector<bool> owner_thread;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaSemaphore* semaphore = vela_semaphore_alloc(4, 0);
        IsrHandler isr([&] { EXPECT_EQ(vela_semaphore_release(semaphore), VelaStatusOk); });
        // Taken on the thread that owns the loop and compared inside the callback. The release
        // happens in the interrupt, but the callback has to run on this thread.
        const VelaThreadId self = vela_thread_get_current_id();
        const uint32_t start = align_to_tick();
        ObjectFn on_in = [&](VelaEventLoopObject*) {
            calls.push_back(ticks() - start);
            owner_thread.push_back(vela_thread_get_current_id() == self);
            // Takes back the count the interrupt released. Left at one, the In level would still
            // hold and the callback would be called again without a new interrupt.
            EXPECT_EQ(vela_semaphore_acquire(semaphore, 0), VelaStatusOk);
            if (calls.size() == 2)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_subscribe_semaphore(
            loop, semaphore, VelaEventLoopEventIn, call_object_fn, &on_in);
        // The two interrupts come 7 ms apart, so the first is fully handled before the second.
        // With the millisecond tick, 5 ms and 12 ms appear as ticks 5 and 12.
        isr.raise_after(5 * sim::kMs);
        isr.raise_after(12 * sim::kMs);
        vela_event_loop_run(loop);
        vela_event_loop_unsubscribe(loop, semaphore);
        // Two releases and two acquires leave zero, which rules out a lost or doubled call that
        // the tick list alone might hide.
        EXPECT_EQ(vela_semaphore_get_count(semaphore), 0u);
        vela_semaphore_free(semaphore);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(calls, (std::vector<uint32_t>{5, 12}));
    EXPECT_EQ(owner_thread, (std::vector<bool>{true, true}));
}

// A put on a lower-priority thread wakes the loop's (higher-priority) thread at once: the
// callback runs before the put returns to its caller.
TEST(EventLoop, PutOnALowerPriorityThreadSwitchesToTheLoopAtOnce) {
    std::vector<std::string> events;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        VelaMessageQueue* queue = vela_message_queue_alloc(2, sizeof(int));
        ObjectFn on_in = [&](VelaEventLoopObject*) {
            events.push_back("got " + std::to_string(take_int(queue)));
            // The count includes the producer's own lines: got 1, put 1 returned, got 2, put 2
            // returned, got 3 makes five. So the loop stops on the third message, and the last
            // line is added afterwards by the producer.
            if (events.size() == 5)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_subscribe_message_queue(
            loop, queue, VelaEventLoopEventIn, call_object_fn, &on_in);
        Worker producer("Producer", VelaThreadPriorityLow, [&] {
            for (int i = 1; i <= 3; i++) {
                put_int(queue, i);
                events.push_back("put " + std::to_string(i) + " returned");
            }
        });
        vela_event_loop_run(loop);
        // The producer is still inside its third put when the loop returns. Waiting here lets it
        // add its last line and keeps the queue alive until it is done.
        producer.join();
        vela_event_loop_unsubscribe(loop, queue);
        vela_message_queue_free(queue);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            "got 1", "put 1 returned", "got 2", "put 2 returned", "got 3", "put 3 returned"}));
}

// One queue, two loops on two threads: one watches Out and fills it, the other watches In and
// drains it.
TEST(EventLoop, TwoLoopsShareAQueueOneDirectionEach) {
    std::vector<int> received;
    int sent = 0;
    auto r = boot_with_body([&] {
        // Room for 3 messages against 10 sent, so neither side can finish alone: the sender has to
        // wait for space and the receiver for messages.
        VelaMessageQueue* queue = vela_message_queue_alloc(3, sizeof(int));
        Worker consumer("Consumer", VelaThreadPriorityLow, [&] {
            // Allocated on the consumer's own thread, because a loop belongs to the thread that
            // creates it; compare the owner check in TimerCallFromAnotherThread.
            VelaEventLoop* loop = vela_event_loop_alloc();
            ObjectFn on_in = [&](VelaEventLoopObject*) {
                received.push_back(take_int(queue));
                if (received.size() == 10)
                    vela_event_loop_stop(loop);
            };
            // The queue keeps one slot per direction, so this In subscription and the Out
            // subscription of the other loop can exist together. Two loops on the same direction
            // crash, see TakingADirectionAnotherLoopHolds.
            vela_event_loop_subscribe_message_queue(
                loop, queue, VelaEventLoopEventIn, call_object_fn, &on_in);
            vela_event_loop_run(loop);
            vela_event_loop_unsubscribe(loop, queue);
            vela_event_loop_free(loop);
        });
        VelaEventLoop* loop = vela_event_loop_alloc();
        ObjectFn on_out = [&](VelaEventLoopObject*) {
            // Incremented before the put, so the values run from 1 to 10 and sent equals the
            // number of messages handed over. The check below then stops the loop on the tenth.
            put_int(queue, ++sent);
            if (sent == 10)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_subscribe_message_queue(
            loop, queue, VelaEventLoopEventOut, call_object_fn, &on_out);
        vela_event_loop_run(loop);
        vela_event_loop_unsubscribe(loop, queue);
        vela_event_loop_free(loop);
        // The sender is done first, while up to three messages may still be queued. The queue can
        // be freed only after the consumer has drained it and unsubscribed.
        consumer.join();
        vela_message_queue_free(queue);
    });
    expect_body_done(r);
    EXPECT_EQ(sent, 10);
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// ---- timers -----------------------------------------------------------------------------------

TEST(EventLoopTimer, PeriodicTimerSkipsPeriodsMissedByALongCallback) {
    std::vector<uint32_t> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        uint32_t start = 0;
        LoopTimer timer(loop, VelaEventLoopTimerTypePeriodic, [&] {
            const uint32_t at = ticks() - start;
            calls.push_back(at);
            if (at == 10)
                vTaskDelay(35); // blocks until tick 45: 20, 30 and 40 are missed
            // The fifth call ends the test. The late call at 45 stands in for the three missed
            // ones, and the timer then returns to its original grid at 50 instead of counting ten
            // ticks from 45.
            if (calls.size() == 5)
                vela_event_loop_stop(loop);
        });
        // The callback holds start by reference, so it sees the value set here. Aligning directly
        // before the timer starts puts the recorded times on exact ticks.
        start = align_to_tick();
        timer.start(10);
        vela_event_loop_run(loop);
        timer.free();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(calls, (std::vector<uint32_t>{10, 45, 50, 60, 70}));
}

TEST(EventLoopTimer, TimersFireSoonestFirstAndEqualOnesInStartOrderOnePerPass) {
    std::vector<std::string> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        uint32_t start = 0;
        auto record = [&](const char* name) {
            calls.push_back(std::string(name) + "@" + std::to_string(ticks() - start));
        };
        LoopTimer a(loop, VelaEventLoopTimerTypeOnce, [&] { record("a"); });
        LoopTimer b(loop, VelaEventLoopTimerTypeOnce, [&] { record("b"); });
        LoopTimer c(loop, VelaEventLoopTimerTypeOnce, [&] { record("c"); });
        LoopTimer d(loop, VelaEventLoopTimerTypeOnce, [&] { record("d"); });
        // Started in one callback with equal intervals: fire in the order of the starts.
        LoopTimer x(loop, VelaEventLoopTimerTypeOnce, [&] { record("x"); });
        LoopTimer y(loop, VelaEventLoopTimerTypeOnce, [&] { record("y"); });
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        LoopTimer starter(loop, VelaEventLoopTimerTypeOnce, [&] {
            // This timer and a are both due at tick 30, and a was started first, so it is recorded
            // first. Both 10-tick timers started here then fall due at 30 + 10 = 40, together with
            // the second tick.
            record("starter");
            y.start(10);
            x.start(10);
        });
        // The tick is due with a and d: it waits for the passes in which no timer fires.
        Fn on_tick = [&] { record("tick"); };
        // At tick 20 the timers b and d are due as well. With one timer per pass, they take the
        // first two passes and the tick is recorded third, still within tick 20.
        vela_event_loop_tick_set(loop, 20, call_fn, &on_tick);
        start = align_to_tick();
        a.start(30);
        b.start(20);
        c.start(25);
        d.start(20);
        starter.start(30);
        // After the events at 40 and before the next tick at 60, so the list ends with tick@40.
        stopper.start(45);
        vela_event_loop_run(loop);
        for (LoopTimer* t : {&a, &b, &c, &d, &x, &y, &starter, &stopper})
            t->free();
        // An interval of zero is accepted here because the callback is null as well. Zero with a
        // callback fails the check in TickWithIntervalZero.
        vela_event_loop_tick_set(loop, 0, nullptr, nullptr);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{
            "b@20", "d@20", "tick@20", "c@25", "a@30", "starter@30", "y@40", "x@40", "tick@40"}))
        << "the tick at 40 comes in the pass after the two timers";
}

TEST(EventLoopTimer, RequestsAreAppliedByTheLoop) {
    struct Seen {
        bool stopped_fired = false;
        std::vector<uint32_t> restarted;
        uint32_t remaining_at_10 = 0, interval_at_10 = 0;
        // The flags that should end up false start as true, so a body that never reaches the
        // assignments cannot satisfy the checks by accident.
        bool running_at_10 = false, running_after = true, running_before_run = true;
        bool stopped_running = true;
    } seen;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        uint32_t start = 0;
        LoopTimer stopped(loop, VelaEventLoopTimerTypeOnce, [&] { seen.stopped_fired = true; });
        LoopTimer restarted(
            loop, VelaEventLoopTimerTypeOnce, [&] { seen.restarted.push_back(ticks() - start); });
        LoopTimer probe(loop, VelaEventLoopTimerTypeOnce, [&] {
            // Read in a callback of the same loop at tick 10, while the other timer is halfway: 20
            // - 10 = 10 ticks remain of an interval of 20. The restart below then moves its end
            // from tick 20 to 10 + 20 = 30.
            seen.remaining_at_10 = vela_event_loop_timer_get_remaining_time(restarted.timer);
            seen.interval_at_10 = vela_event_loop_timer_get_interval(restarted.timer);
            seen.running_at_10 = vela_event_loop_timer_is_running(restarted.timer);
            vela_event_loop_timer_restart(restarted.timer); // the full 20 again, from tick 10
        });
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        stopped.start(5);
        vela_event_loop_timer_stop(stopped.timer); // replaces the start before the loop ran
        // Requested before the tick alignment, yet its 20 ticks count from the moment the loop
        // applies the request. That is why the probe still finds 10 remaining at tick 10.
        restarted.start(20);
        seen.running_before_run = vela_event_loop_timer_is_running(restarted.timer);
        start = align_to_tick();
        probe.start(10);
        // Well past tick 30, so a second firing of the one-shot timer, or one left over from its
        // original end at 20, would be recorded.
        stopper.start(60);
        vela_event_loop_run(loop);
        seen.running_after = vela_event_loop_timer_is_running(restarted.timer);
        seen.stopped_running = vela_event_loop_timer_is_running(stopped.timer);
        for (LoopTimer* t : {&stopped, &restarted, &probe, &stopper})
            t->free();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_FALSE(seen.stopped_fired);
    EXPECT_FALSE(seen.stopped_running);
    EXPECT_FALSE(seen.running_before_run) << "a start takes effect when the loop applies it";
    EXPECT_EQ(seen.remaining_at_10, 10u);
    EXPECT_EQ(seen.interval_at_10, 20u);
    EXPECT_TRUE(seen.running_at_10);
    EXPECT_EQ(seen.restarted, (std::vector<uint32_t>{30}));
    EXPECT_FALSE(seen.running_after) << "a one-shot timer ends inactive";
}

TEST(EventLoopTimer, TimerMayFreeItselfInItsCallback) {
    int calls = 0;
    size_t heap_before = 0, heap_after = 0;
    auto r = boot_with_body([&] {
        heap_before = settled_free_heap();
        VelaEventLoop* loop = vela_event_loop_alloc();
        LoopTimer* self = nullptr;
        LoopTimer periodic(loop, VelaEventLoopTimerTypePeriodic, [&] {
            calls++;
            // The free is requested while the loop is still inside this timer's callback. The
            // LoopTimer object and its function stay alive on the body's stack, so only the loop's
            // timer goes away.
            self->free();
        });
        self = &periodic;
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        periodic.start(2);
        // At a period of 2 the timer would fire about ten times before this tick, so a count of
        // one shows that the free ended it.
        stopper.start(20);
        vela_event_loop_run(loop);
        stopper.free();
        // There is no second free for the periodic timer, as a request after its free would crash.
        // The loop accepts being freed only because that timer has already left its list.
        vela_event_loop_free(loop);
        heap_after = xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heap_after, heap_before);
}

// A stop request for a due timer, left queued by a stop of the loop, is applied when the loop
// runs again instead of keeping it busy with a zero wait.
TEST(EventLoopTimer, RequestLeftQueuedByAStopIsAppliedOnTheNextRun) {
    int calls = 0;
    uint32_t second_run_ended = 0, low_ran_at = 0;
    bool running_after = true;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        LoopTimer* self = nullptr;
        LoopTimer periodic(loop, VelaEventLoopTimerTypePeriodic, [&] {
            calls++;
            // Both requests are made at tick 10. The loop's stop is handled first, so run returns
            // with the timer's stop still queued and the timer still counted as active.
            vela_event_loop_timer_stop(self->timer);
            vela_event_loop_stop(loop);
        });
        self = &periodic;
        const uint32_t start = align_to_tick();
        periodic.start(10);
        vela_event_loop_run(loop);
        // The delay runs from tick 10 to tick 25, past the timer's next period at 20, so the
        // second run starts with an overdue timer and a queued request to stop it.
        vTaskDelay(15); // the timer's next period (tick 20) is long overdue now
        // Starts its delay at tick 25 and stops the loop at 25 + 20 = 45. The higher priority lets
        // it do so even if the loop never blocks, so a failing loop still ends.
        Worker stopper("Stopper", VelaThreadPriorityHigh, [&] {
            vTaskDelay(20);
            vela_event_loop_stop(loop);
        });
        // Runs as soon as the loop blocks; a loop spinning on a zero wait would keep it out.
        Worker low("Low", VelaThreadPriorityLow, [&] { low_ran_at = ticks() - start; });
        vela_event_loop_run(loop);
        second_run_ended = ticks() - start;
        stopper.join();
        low.join();
        running_after = vela_event_loop_timer_is_running(periodic.timer);
        periodic.free();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // A second call would mean that the overdue timer fired before the queued stop was applied.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(running_after);
    // as soon as the loop blocks after the stopper's tick 25 (its own work may cross a few
    // more), long before the timer's next period at 30
    EXPECT_GE(low_ran_at, 25u);
    // The bound lies below 30, the timer's next period, so the low thread cannot pass by running
    // only after a wait for that period.
    EXPECT_LE(low_ran_at, 28u);
    // the stopper's tick 45, or one later where the loop's own work crosses it
    EXPECT_GE(second_run_ended, 45u);
    EXPECT_LE(second_run_ended, 46u);
}

// ---- tick ---------------------------------------------------------------------------------------

TEST(EventLoopTick, FiresOncePerIntervalOnALoopWokenEveryTick) {
    std::vector<uint32_t> ticks_seen;
    int timer_calls = 0;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        uint32_t start = 0;
        Fn on_tick = [&] { ticks_seen.push_back(ticks() - start); };
        vela_event_loop_tick_set(loop, 1000, call_fn, &on_tick);
        // Wakes the loop on every tick. If each wake-up restarted the wait for the tick callback,
        // its 1000 ticks would never pass, so the interval has to be measured across wake-ups.
        LoopTimer busy(loop, VelaEventLoopTimerTypePeriodic, [&] {
            timer_calls++;
            // Halfway between the ticks at 3000 and 4000, so the three expected calls do not
            // depend on which of two events in one tick comes first.
            if (ticks() - start == 3500)
                vela_event_loop_stop(loop);
        });
        start = align_to_tick();
        busy.start(1);
        vela_event_loop_run(loop);
        busy.free();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(ticks_seen, (std::vector<uint32_t>{1000, 2000, 3000}));
    EXPECT_EQ(timer_calls, 3500);
}

// ---- custom events and pending callbacks
// ---------------------------------------------------------

TEST(EventLoopCustom, BitsSetBeforeTheLoopWakesArriveInOneCall) {
    std::vector<uint32_t> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        // Set before a callback exists: kept, then delivered once one is installed.
        vela_event_loop_set_custom_event(loop, 0x1);
        vela_event_loop_set_custom_event(loop, 0x4);
        vela_event_loop_set_custom_event(loop, 0x10);
        CustomFn on_custom = [&](uint32_t events) {
            calls.push_back(events);
            // Zero adds no bits but still wakes the loop, so the second call carries 0. That also
            // shows the bits of the first call were cleared when they were delivered.
            if (calls.size() == 1)
                vela_event_loop_set_custom_event(loop, 0); // wakes with no bits
            if (calls.size() == 2)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
        vela_event_loop_run(loop);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x15, 0}));
}

TEST(EventLoopCustom, OtherThreadsAndInterruptsSetBits) {
    std::vector<std::string> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        const uint32_t start = align_to_tick();
        CustomFn on_custom = [&](uint32_t events) {
            // The bits are printed in decimal, so the interrupt's 0x100 appears as 256 and the
            // expected entry is 256@8.
            calls.push_back(std::to_string(events) + "@" + std::to_string(ticks() - start));
            if (calls.size() == 2)
                vela_event_loop_stop(loop);
        };
        vela_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
        IsrHandler isr([&] { vela_event_loop_set_custom_event(loop, 0x100); });
        isr.raise_after(8 * sim::kMs);
        // Unlike timer requests, which are checked against the loop's thread, setting a custom
        // event is allowed from any thread. The gap between tick 3 and tick 8 keeps the two from
        // merging into one call.
        Worker other("Other", VelaThreadPriorityHigh, [&] {
            vTaskDelay(3);
            vela_event_loop_set_custom_event(loop, 0x2);
        });
        vela_event_loop_run(loop);
        other.join();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // the thread's bit after its 3-tick delay (and the work of setting it), the interrupt's at 8
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0] == "2@3" || calls[0] == "2@4") << calls[0];
    EXPECT_EQ(calls[1], "256@8");
}

TEST(EventLoopPending, CallbacksRunFirstInFirstOutIncludingThoseQueuedMeanwhile) {
    std::vector<std::string> calls;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        const uint32_t start = align_to_tick();
        // Defined ahead of the function that queues it. All three live in the body's scope, so
        // their addresses stay valid until the loop has run them.
        Fn third = [&] { calls.push_back("third@" + std::to_string(ticks() - start)); };
        Fn first = [&] {
            calls.push_back("first");
            // Queued while the loop is already working through the list, with second still
            // waiting. It goes behind second, which gives first, second, third.
            vela_event_loop_pend_callback(loop, call_fn, &third);
        };
        Fn second = [&] { calls.push_back("second"); };
        vela_event_loop_pend_callback(loop, call_fn, &first);
        vela_event_loop_pend_callback(loop, call_fn, &second);
        LoopTimer stopper(loop, VelaEventLoopTimerTypeOnce, [&] { vela_event_loop_stop(loop); });
        // Five ticks separate the same pass from a later wake-up: a third callback left until the
        // loop woke again would carry a later tick than 0 or 1.
        stopper.start(5);
        vela_event_loop_run(loop);
        stopper.free();
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // the third runs in the same pass, long before the stopper's tick 5; the pass's own work
    // may cross one tick
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "first");
    EXPECT_EQ(calls[1], "second");
    EXPECT_TRUE(calls[2] == "third@0" || calls[2] == "third@1") << calls[2];
}

// ---- stopping and freeing -----------------------------------------------------------------------

// Stopped from another thread while a callback runs: the callback completes, the same pass may
// still call one due tick (or timer), then run returns.
TEST(EventLoop, StopFromAnotherThreadEndsRunAfterTheCallbackInProgress) {
    std::vector<std::string> events;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        uint32_t start = 0;
        auto record = [&](const std::string& what) {
            events.push_back(what + "@" + std::to_string(ticks() - start));
        };
        CustomFn on_custom = [&](uint32_t) {
            record("custom-begin");
            // Blocks the loop's thread from tick 50 to 55, so the stop at 52 and the tick due at
            // 53 both arrive while this callback is still in progress.
            vTaskDelay(5);
            record("custom-end");
        };
        Fn on_tick = [&] { record("tick"); };
        vela_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
        start = align_to_tick();
        // The interval is chosen to end inside the callback. The tick is therefore overdue at 55
        // and is called once, late, before run returns.
        vela_event_loop_tick_set(loop, 53, call_fn, &on_tick);
        Worker other("Other", VelaThreadPriorityHigh, [&] {
            vTaskDelay(50);
            vela_event_loop_set_custom_event(loop, 1);
            // Gives the loop's thread time to enter its callback. The stop then comes at 50 + 2 =
            // 52, in the middle of the five blocked ticks.
            vTaskDelay(2);
            record("stop");
            vela_event_loop_stop(loop);
        });
        vela_event_loop_run(loop);
        record("returned");
        other.join();
        vela_event_loop_tick_set(loop, 0, nullptr, nullptr);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // the order is exact; each tick may be one later where the work before it crosses a tick
    // at the reset clock
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"custom-begin", 50}, {"stop", 52}, {"custom-end", 55}, {"tick", 55}, {"returned", 55}};
    ASSERT_EQ(events.size(), expected.size()) << ::testing::PrintToString(events);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [what, at] = expected[i];
        // The at sign is part of the prefix, so a name has to match in full and not just at its
        // beginning.
        ASSERT_EQ(events[i].rfind(what + "@", 0), 0u) << ::testing::PrintToString(events);
        // Skips the name and the at sign: for tick@55 the name has 4 characters, so parsing starts
        // at index 5 and gives 55.
        const uint32_t tick = static_cast<uint32_t>(std::stoul(events[i].substr(what.size() + 1)));
        EXPECT_GE(tick, at) << events[i];
        EXPECT_LE(tick, at + 1) << events[i];
    }
}

TEST(EventLoop, SignalCallbackIsInstalledStopsOnExitAndIsRemovedAtFree) {
    struct Seen {
        // The two results expected to be false start as true, so they must really be written by
        // the callback below.
        bool installed = false, exit_handled = false, custom_handled = true, about_handled = true;
        bool removed = false, kept_own = false;
        int runs = 0;
    } seen;
    auto r = boot_with_body([&] {
        VelaThread* self = vela_thread_get_current();
        VelaEventLoop* loop = vela_event_loop_alloc();
        seen.installed = vela_thread_get_signal_callback(self) == vela_event_loop_signal_callback;
        Fn pending = [&] {
            seen.runs++;
            // Called directly with the loop as context, as the thread would do when it is
            // signalled. Custom and AboutToExit return false and leave the loop running; Exit
            // returns true and stops it.
            seen.custom_handled = vela_event_loop_signal_callback(VelaSignalCustom, nullptr, loop);
            seen.about_handled =
                vela_event_loop_signal_callback(VelaSignalAboutToExit, nullptr, loop);
            seen.exit_handled = vela_event_loop_signal_callback(VelaSignalExit, nullptr, loop);
        };
        vela_event_loop_pend_callback(loop, call_fn, &pending);
        // No timer and no other stop exists here, so the run would not return if the Exit signal
        // failed to stop the loop.
        vela_event_loop_run(loop); // ends through the Exit signal alone
        vela_event_loop_free(loop);
        seen.removed = vela_thread_get_signal_callback(self) == nullptr;

        // A thread with a signal callback of its own keeps it.
        VelaThreadSignalCallback own = [](uint32_t, void*, void*) { return false; };
        vela_thread_set_signal_callback(self, own, nullptr);
        VelaEventLoop* second = vela_event_loop_alloc();
        vela_event_loop_free(second);
        // A lambda without captures converts to a plain function pointer, so comparing the
        // pointers shows that neither the allocation nor the free replaced the thread's own
        // callback.
        seen.kept_own = vela_thread_get_signal_callback(self) == own;
        vela_thread_set_signal_callback(self, nullptr, nullptr);
    });
    expect_body_done(r);
    EXPECT_TRUE(seen.installed);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(seen.exit_handled);
    EXPECT_FALSE(seen.custom_handled);
    EXPECT_FALSE(seen.about_handled);
    EXPECT_TRUE(seen.removed);
    EXPECT_TRUE(seen.kept_own);
}

TEST(EventLoop, FreeReportsWakeUpsThatWereNeverProcessed) {
    auto r = boot_with_body([&] {
        // The expected line is logged at debug level, marked [D], and would be filtered out at a
        // lower log level.
        vela_log_set_level(VelaLogLevelDebug);
        VelaEventLoop* quiet = vela_event_loop_alloc();
        // Together with the count of exactly one line below, this shows that an idle loop is freed
        // without a message.
        vela_event_loop_free(quiet); // nothing pending: no line

        VelaEventLoop* loop = vela_event_loop_alloc();
        CustomFn on_custom = [&](uint32_t) { vela_event_loop_stop(loop); };
        vela_event_loop_set_custom_event_callback(loop, call_custom_fn, &on_custom);
        vela_event_loop_set_custom_event(loop, 1);
        vela_event_loop_run(loop);
        // The first event was consumed by the run, so just this one is pending at the free. No
        // later run can deliver it, and the free reports it instead of crashing.
        vela_event_loop_set_custom_event(loop, 2); // after the loop stopped
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    const std::vector<std::string> messages = vela_test::messages(r.log);
    std::vector<std::string> from_loop;
    for (const std::string& line : vela_test::lines(r.log)) {
        // Filters by the log tag, so lines from other modules do not disturb the count.
        if (line.find("[VelaEventLoop]") != std::string::npos)
            from_loop.push_back(line);
    }
    ASSERT_EQ(from_loop.size(), 1u) << r.log;
    EXPECT_NE(from_loop[0].find("[D][VelaEventLoop]"), std::string::npos) << from_loop[0];
    EXPECT_NE(
        vela_test::find_message(messages, "Some events were not processed: 0x10"),
        std::string::npos)
        << r.log;
}

// ---- misuse -------------------------------------------------------------------------------------

struct MisuseCase {
    // Becomes the test's name suffix, so it must be unique and without spaces.
    const char* name;
    // The thread expected in the crash report: the boot body's own thread is Test, a Worker
    // appears under the name it was given, and timer callbacks run on TimersSrv.
    const char* origin;
    const char* message;
    const char* where; // text of the source line whose check fired
    // Runs on a fresh boot for each case and is expected to crash, so the bodies free nothing and
    // need no cleanup.
    std::function<void()> body;
};

// Test names and failure messages show the case by its name.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(EventLoopMisuse, Crashes) {
    const MisuseCase& param = GetParam();
    auto r = boot_with_body(param.body);
    // Besides the message, the thread and the text of the failing check have to match. Rewording a
    // check in the firmware therefore means changing the string in the table too.
    EXPECT_TRUE(vela_test::crashed_with(r, param.message, param.origin, param.where)) << param.name;
}

// These two fill the callback arguments in the cases below. The loops given them are not run, so
// neither function is expected to be called.
void ignore_object(VelaEventLoopObject*, void*) {}
void ignore(void*) {}

const MisuseCase kMisuse[] = {
    {"SubscribingAnObjectTwice",
     "Test",
     "vela_check failed",
     "vela_check(!vela_event_loop_tree_get(&loop->tree, (uintptr_t)object))",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventIn, ignore_object, nullptr);
         // Asks for the other direction on purpose: the check looks up the object's address, so
         // one loop can hold a single subscription per object, whatever the direction.
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventOut, ignore_object, nullptr);
     }},
    {"TakingADirectionAnotherLoopHolds",
     "Other",
     "vela_check failed",
     "vela_check(link->item_in == nullptr)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventIn, ignore_object, nullptr);
         // The second loop has no entry for this queue in its own tree, so the duplicate check
         // passes there. The collision is found in the queue's link, where the In slot is already
         // taken by the first loop.
         Worker other("Other", VelaThreadPriorityHigh, [queue] {
             VelaEventLoop* own = vela_event_loop_alloc();
             vela_event_loop_subscribe_message_queue(
                 own, queue, VelaEventLoopEventIn, ignore_object, nullptr);
         });
     }},
    {"UnsubscribingAnUnknownObject",
     "Test",
     "vela_check failed",
     "vela_check(item)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         // The object was never subscribed, so the lookup finds no item.
         vela_event_loop_unsubscribe(loop, queue);
     }},
    {"EventWithoutADirection",
     "Test",
     "vela_check failed",
     "vela_check(kind == VelaEventLoopEventIn || kind == VelaEventLoopEventOut)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         // The edge flag alone says how to signal but not which direction to watch, so kind equals
         // neither In nor Out.
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventFlagEdge, ignore_object, nullptr);
     }},
    {"EventWithBothDirections",
     "Test",
     "vela_check failed",
     "vela_check(kind == VelaEventLoopEventIn || kind == VelaEventLoopEventOut)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         // The mask sets both directions at once, and kind has to equal exactly one of them.
         // Watching both ways takes two loops, as in TwoLoopsShareAQueueOneDirectionEach.
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventMask, ignore_object, nullptr);
     }},
    {"TickWithIntervalZero",
     "Test",
     "vela_check failed",
     "vela_check(interval != 0)",
     [] { vela_event_loop_tick_set(vela_event_loop_alloc(), 0, ignore, nullptr); }},
    {"TimerRequestAfterFree",
     "Test",
     "vela_check failed",
     "vela_check(timer->request != VelaEventLoopTimerRequestFree)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaEventLoopTimer* timer =
             vela_event_loop_timer_alloc(loop, ignore, VelaEventLoopTimerTypeOnce, nullptr);
         // The loop has not run, so the free is still a pending request stored in the timer. The
         // start that follows finds it there and crashes instead of replacing it.
         vela_event_loop_timer_free(timer);
         vela_event_loop_timer_start(timer, 10);
     }},
    {"TimerOfAnUnknownType",
     "Test",
     "vela_check failed",
     "vela_check(type == VelaEventLoopTimerTypeOnce || type == VelaEventLoopTimerTypePeriodic)",
     [] {
         // The cast produces a value that is neither of the two timer types, which the compiler
         // would not otherwise accept from a plain integer.
         vela_event_loop_timer_alloc(
             vela_event_loop_alloc(), ignore, (VelaEventLoopTimerType)2, nullptr);
     }},
    {"FreeingARunningLoop",
     "Test",
     "vela_check failed",
     "vela_check(loop->state == VelaEventLoopStateStopped)",
     [] {
         // Static so that the callback can reach it without a capture; a capturing lambda would
         // not convert to the C function pointer that the call takes.
         static VelaEventLoop* loop = vela_event_loop_alloc();
         vela_event_loop_pend_callback(
             loop, [](void*) { vela_event_loop_free(loop); }, nullptr);
         // The pending callback frees the loop from inside this run, when its state is not yet
         // stopped.
         vela_event_loop_run(loop);
     }},
    {"FreeingALoopWithALiveTimer",
     "Test",
     "vela_check failed",
     "vela_check(vela_event_loop_list_empty(&loop->timer_list))",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaEventLoopTimer* timer =
             vela_event_loop_timer_alloc(loop, ignore, VelaEventLoopTimerTypeOnce, nullptr);
         // The loop never runs, so the start is still a request at the time of the free, and the
         // free has to notice the timer all the same.
         vela_event_loop_timer_start(timer, 10);
         vela_event_loop_free(loop);
     }},
    {"FreeingALoopWithASubscription",
     "Test",
     "vela_check failed",
     "vela_check(vela_event_loop_tree_size(&loop->tree) == 0)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventIn, ignore_object, nullptr);
         // One subscription is left in the loop's tree, so its size is 1 and not 0. Letting this
         // pass would leave the queue linked to a loop that is gone.
         vela_event_loop_free(loop);
     }},
    {"FreeingAQueueALoopWatches",
     "Test",
     "vela_check failed",
     "vela_check(queue->event_loop_link.item_in == NULL && queue->event_loop_link.item_out == "
     "NULL)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaMessageQueue* queue = vela_message_queue_alloc(1, 4);
         vela_event_loop_subscribe_message_queue(
             loop, queue, VelaEventLoopEventOut, ignore_object, nullptr);
         // The same rule seen from the object's side. The Out slot is used here, while the check
         // covers both slots.
         vela_message_queue_free(queue);
     }},
    {"TimerCallFromAnotherThread",
     "Other",
     "vela_check failed",
     "vela_check(vela_thread_get_current_id() == loop->thread_id)",
     [] {
         VelaEventLoop* loop = vela_event_loop_alloc();
         VelaEventLoopTimer* timer =
             vela_event_loop_timer_alloc(loop, ignore, VelaEventLoopTimerTypeOnce, nullptr);
         // The timer was created on the Test thread, which owns the loop, and is started from
         // Other. Another thread has to hand the work over, for example through a custom event.
         Worker other(
             "Other", VelaThreadPriorityHigh, [timer] { vela_event_loop_timer_start(timer, 1); });
     }},
    {"AllocOnATaskWithoutAVelaThread",
     "TimersSrv",
     "vela_check failed",
     "vela_check(thread)",
     [] {
         // The callback runs on the timer service task, which has no VelaThread, so the allocation
         // finds no thread to attach the loop to.
         VelaTimer* timer =
             vela_timer_alloc([](void*) { vela_event_loop_alloc(); }, VelaTimerTypeOnce, nullptr);
         vela_timer_start(timer, 1);
         // The timer expires after one tick; the wait gives the service task time to run the
         // callback and crash before the body ends.
         vTaskDelay(10);
     }},
    {"SignalCallbackWithoutALoop",
     "Test",
     "vela_assert failed",
     "vela_assert(context)",
     [] { vela_event_loop_signal_callback(VelaSignalExit, nullptr, nullptr); }},
};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    EventLoopMisuse,
    ::testing::ValuesIn(kMisuse),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
