// Queues and synchronisation: message queue, semaphore, mutex, event flag group and stream buffer
// (results, time-outs in exact ticks, interrupt rules, event-loop signalling), the API lock
// handshake, and the misuse that crashes.
#include "sync_test_support.h"

#include <core/api_lock.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/memmgr_heap.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>

#include <event_groups.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sync_test;
using vela_test::boot_with_body;

// ---- message queue ------------------------------------------------------------------------------

struct QueueTimeoutCase {
    // Becomes part of the test's name, so it holds only letters and digits and differs from case
    // to case.
    const char* name;
    bool put; // put on a full queue, else get on an empty one
    // In ticks; with 0 the call may not block at all.
    uint32_t timeout;
    VelaStatus expected;
    // Ticks the call has to take: none when it may not wait, otherwise the whole timeout.
    uint32_t elapsed;
};

// Test names and failure messages show the case by its name.
void PrintTo(const QueueTimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageQueueTimeout : public ::testing::TestWithParam<QueueTimeoutCase> {};

// No other thread touches the queue, so a call that cannot proceed has to fail by itself: with the
// resource status when its timeout is 0, and with the time-out status after the full wait
// otherwise. The body only records; the comparisons follow once the boot has ended.
TEST_P(MessageQueueTimeout, FailsWithTheStatusOfItsTimeout) {
    const QueueTimeoutCase param = GetParam();
    VelaStatus status = VelaStatusOk;
    uint32_t elapsed = 0, count = 0;
    auto r = boot_with_body([&] {
        VelaMessageQueue* queue = vela_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 1;
        // Two puts fill the queue of two, so the measured put finds no room. In the get cases the
        // queue simply stays empty.
        if (param.put) {
            vela_message_queue_put(queue, &value, 0);
            vela_message_queue_put(queue, &value, 0);
        }
        // Counting starts from the tick that align_to_tick() returns, so a wait of 10 can be
        // compared with exactly 10 and needs no tolerance.
        const uint32_t start = align_to_tick();
        status = param.put ? vela_message_queue_put(queue, &value, param.timeout)
                           : vela_message_queue_get(queue, &value, param.timeout);
        elapsed = ticks() - start;
        // A failed call has to leave the queue as it was: 2 messages after a refused put, 0 after
        // a refused get.
        count = vela_message_queue_get_count(queue);
        vela_message_queue_free(queue);
    });
    expect_body_done(r);
    EXPECT_EQ(status, param.expected);
    EXPECT_EQ(elapsed, param.elapsed);
    EXPECT_EQ(count, param.put ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    MessageQueueTimeout,
    ::testing::Values(
        QueueTimeoutCase{"PutFullNoWait", true, 0, VelaStatusErrorResource, 0},
        QueueTimeoutCase{"PutFullWait10", true, 10, VelaStatusErrorTimeout, 10},
        QueueTimeoutCase{"GetEmptyNoWait", false, 0, VelaStatusErrorResource, 0},
        QueueTimeoutCase{"GetEmptyWait10", false, 10, VelaStatusErrorTimeout, 10}),
    [](const ::testing::TestParamInfo<QueueTimeoutCase>& info) {
        // The case name replaces the running index that the test framework would otherwise append.
        return std::string(info.param.name);
    });

// Fills a queue of three, lets a fourth put block until a reader makes room, then drains it. The
// ids come out as 1, 2, 3, 4 only if the blocked message is queued behind the ones already there.
TEST(MessageQueue, CopiesWholeMessagesInOrderAndWaitsForSpace) {
    struct Message {
        uint32_t id;
        char text[12];
    };
    std::vector<uint32_t> ids;
    // The start values here and below differ from the expected ones, so a body that stops early
    // cannot pass by leaving them untouched.
    VelaStatus null_put = VelaStatusOk, null_get = VelaStatusOk, waited_put = VelaStatusError;
    uint32_t waited = 0, count_full = 0, space_full = 9, space_after = 0;
    auto r = boot_with_body([&] {
        VelaMessageQueue* queue = vela_message_queue_alloc(3, sizeof(Message));
        for (uint32_t i = 1; i <= 3; i++) {
            Message m{i, {}};
            // "message 1" takes 9 characters and its terminator, which fits the 12 bytes; the text
            // shows later that the whole struct was copied and not just the id.
            snprintf(m.text, sizeof(m.text), "message %u", i);
            EXPECT_EQ(vela_message_queue_put(queue, &m, 0), VelaStatusOk);
        }
        count_full = vela_message_queue_get_count(queue);
        space_full = vela_message_queue_get_space(queue);
        // The queue is full at this point, so a parameter error rather than a resource error shows
        // that the null pointer decides the result.
        null_put = vela_message_queue_put(queue, nullptr, 0);
        null_get = vela_message_queue_get(queue, nullptr, 0);

        const uint32_t start = align_to_tick();
        // The reader outranks the body: it runs up to its delay first, and at tick 7 it takes
        // message 1 out while the body is blocked in the put below.
        Worker reader("Reader", VelaThreadPriorityHigh, [&] {
            vTaskDelay(7);
            Message m;
            EXPECT_EQ(vela_message_queue_get(queue, &m, 0), VelaStatusOk);
            ids.push_back(m.id);
        });
        // The limit of 20 ticks lies well beyond tick 7, so a put that misses the reader's wake-up
        // ends in a time-out and not in a late success.
        Message fourth{4, "message 4"};
        waited_put = vela_message_queue_put(queue, &fourth, 20); // room comes at tick 7
        waited = ticks() - start;
        // Both threads append to ids, so the reader has to be finished before the body adds its
        // own entries.
        reader.join();
        // Message 1 went to the reader, which leaves 2, 3 and 4 for this loop and all three places
        // free after it.
        for (int i = 0; i < 3; i++) {
            Message m;
            EXPECT_EQ(vela_message_queue_get(queue, &m, 0), VelaStatusOk);
            EXPECT_EQ(std::string(m.text), "message " + std::to_string(m.id));
            ids.push_back(m.id);
        }
        space_after = vela_message_queue_get_space(queue);
        vela_message_queue_free(queue);
    });
    expect_body_done(r);
    EXPECT_EQ(count_full, 3u);
    EXPECT_EQ(space_full, 0u);
    EXPECT_EQ(null_put, VelaStatusErrorParameter);
    EXPECT_EQ(null_get, VelaStatusErrorParameter);
    EXPECT_EQ(waited_put, VelaStatusOk);
    EXPECT_GE(waited, 7u); // room comes at tick 7; the reader's work may cross one more
    EXPECT_LE(waited, 8u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(space_after, 3u);
}

// Checks three situations in turn: calls made inside an interrupt, a put with interrupts masked,
// and a put from an interrupt that a blocked thread is waiting for. In the first two a non-zero
// timeout is refused as a wrong parameter instead of being shortened to 0.
TEST(MessageQueue, InterruptsNeverWait) {
    struct Seen {
        VelaStatus put_wait = VelaStatusOk, put_null = VelaStatusOk, put = VelaStatusError;
        VelaStatus put_full = VelaStatusOk, get_wait = VelaStatusOk, get = VelaStatusError;
        VelaStatus get_empty = VelaStatusOk, masked_put = VelaStatusOk;
        uint32_t count_after_refused = 9, space_in_isr = 0, count_in_isr = 0, got = 0;
        uint32_t masked_elapsed = 9;
        uint32_t woken_value = 0;
        bool woken_before_return = false;
    } seen;
    auto r = boot_with_body([&] {
        VelaMessageQueue* queue = vela_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 41;
        run_in_isr([&] {
            // The queue is empty and could take the message, so the refusal comes from the timeout
            // of 5 alone.
            seen.put_wait = vela_message_queue_put(queue, &value, 5);
            seen.put_null = vela_message_queue_put(queue, nullptr, 0);
            seen.count_after_refused = vela_message_queue_get_count(queue);
            seen.put = vela_message_queue_put(queue, &value, 0);
            // The queue holds copies: changing value after the first put must leave 41 stored,
            // with 42 behind it. The first get below takes 41 and the second one 42.
            value = 42;
            vela_message_queue_put(queue, &value, 0);
            seen.put_full = vela_message_queue_put(queue, &value, 0);
            seen.count_in_isr = vela_message_queue_get_count(queue);
            vela_message_queue_get(queue, &seen.got, 0);
            seen.space_in_isr = vela_message_queue_get_space(queue);
            // One message is still stored here, so this refusal too is about the timeout and not
            // about an empty queue; the next call, with timeout 0, gets that message.
            seen.get_wait = vela_message_queue_get(queue, &seen.got, 1);
            seen.get = vela_message_queue_get(queue, &seen.got, 0);
            seen.get_empty = vela_message_queue_get(queue, &seen.got, 0);
        });

        // Masked interrupts count as interrupt context for a queue.
        const uint32_t start = ticks();
        __disable_irq();
        // The refusal has to come at once: with interrupts masked, a put that really waited would
        // depend on a tick that cannot arrive.
        seen.masked_put = vela_message_queue_put(queue, &value, 10);
        __enable_irq();
        seen.masked_elapsed = ticks() - start;

        // A put from an interrupt that wakes a higher-priority reader switches to it on exit.
        Worker reader("Reader", VelaThreadPriorityHigh, [&] {
            // The queue was drained in the interrupt and the masked put stored nothing, so the
            // reader blocks here until 77 arrives.
            vela_message_queue_get(queue, &seen.woken_value, VelaWaitForever);
        });
        value = 77;
        run_in_isr([&] { vela_message_queue_put(queue, &value, 0); });
        // Read straight after the interrupt, without any call that blocks. It holds 77 only if the
        // reader ran before the body continued.
        seen.woken_before_return = seen.woken_value == 77;
        reader.join();
        vela_message_queue_free(queue);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.put_wait, VelaStatusErrorParameter);
    EXPECT_EQ(seen.put_null, VelaStatusErrorParameter);
    EXPECT_EQ(seen.count_after_refused, 0u) << "a refused put queues nothing";
    EXPECT_EQ(seen.put, VelaStatusOk);
    EXPECT_EQ(seen.put_full, VelaStatusErrorResource);
    EXPECT_EQ(seen.count_in_isr, 2u);
    EXPECT_EQ(seen.space_in_isr, 1u);
    EXPECT_EQ(seen.get_wait, VelaStatusErrorParameter);
    EXPECT_EQ(seen.get, VelaStatusOk);
    EXPECT_EQ(seen.got, 42u);
    EXPECT_EQ(seen.get_empty, VelaStatusErrorResource);
    EXPECT_EQ(seen.masked_put, VelaStatusErrorParameter);
    EXPECT_EQ(seen.masked_elapsed, 0u);
    EXPECT_TRUE(seen.woken_before_return);
}

// ---- semaphore ----------------------------------------------------------------------------------

TEST(Semaphore, BinaryIsAcquiredOnceAndReleasedOnce) {
    // In call order: the first acquire takes the only count, the second finds none, the first
    // release gives it back, and the second release is refused because the count is at its maximum
    // of 1.
    std::vector<VelaStatus> results;
    uint32_t empty_count = 9;
    auto r = boot_with_body([&] {
        VelaSemaphore* given = vela_semaphore_alloc(1, 1);
        results.push_back(vela_semaphore_acquire(given, 0));
        results.push_back(vela_semaphore_acquire(given, 0));
        results.push_back(vela_semaphore_release(given));
        results.push_back(vela_semaphore_release(given));
        // The second argument is the starting count, so this semaphore begins with nothing to
        // acquire.
        VelaSemaphore* empty = vela_semaphore_alloc(1, 0);
        empty_count = vela_semaphore_get_count(empty);
        vela_semaphore_free(given);
        vela_semaphore_free(empty);
    });
    expect_body_done(r);
    EXPECT_EQ(
        results,
        (std::vector<VelaStatus>{
            VelaStatusOk, VelaStatusErrorResource, VelaStatusOk, VelaStatusErrorResource}));
    EXPECT_EQ(empty_count, 0u);
}

// Follows one semaphore from its starting count up to its maximum, down to nothing, through a
// timed-out wait and then through the calls an interrupt may make.
TEST(Semaphore, CountingCountsUpToItsMaximum) {
    struct Seen {
        uint32_t count0, space0, count_full, space_full;
        VelaStatus over, timed_out, isr_wait, isr_acquire, isr_release;
        uint32_t waited, isr_count;
    } seen{};
    auto r = boot_with_body([&] {
        // Maximum 3, starting at 1: count 1 and space 2. Two releases bring it to 3 and 0, so the
        // release after them has to be refused.
        VelaSemaphore* semaphore = vela_semaphore_alloc(3, 1);
        seen.count0 = vela_semaphore_get_count(semaphore);
        seen.space0 = vela_semaphore_get_space(semaphore);
        vela_semaphore_release(semaphore);
        vela_semaphore_release(semaphore);
        seen.count_full = vela_semaphore_get_count(semaphore);
        seen.space_full = vela_semaphore_get_space(semaphore);
        seen.over = vela_semaphore_release(semaphore);
        // Takes all three counts. It also shows that the refused release added none, since the
        // wait that follows must find the semaphore empty.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(vela_semaphore_acquire(semaphore, 0), VelaStatusOk);
        const uint32_t start = align_to_tick();
        seen.timed_out = vela_semaphore_acquire(semaphore, 5);
        seen.waited = ticks() - start;
        run_in_isr([&] {
            // An interrupt may not wait, so a timeout of 5 is a parameter error. The release and
            // the acquire with timeout 0 are allowed; they take the count from 0 to 1 and back.
            seen.isr_wait = vela_semaphore_acquire(semaphore, 5);
            seen.isr_release = vela_semaphore_release(semaphore);
            seen.isr_count = vela_semaphore_get_count(semaphore);
            seen.isr_acquire = vela_semaphore_acquire(semaphore, 0);
        });
        vela_semaphore_free(semaphore);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.count0, 1u);
    EXPECT_EQ(seen.space0, 2u);
    EXPECT_EQ(seen.count_full, 3u);
    EXPECT_EQ(seen.space_full, 0u);
    EXPECT_EQ(seen.over, VelaStatusErrorResource);
    EXPECT_EQ(seen.timed_out, VelaStatusErrorTimeout);
    EXPECT_EQ(seen.waited, 5u);
    EXPECT_EQ(seen.isr_wait, VelaStatusErrorParameter);
    EXPECT_EQ(seen.isr_release, VelaStatusOk);
    EXPECT_EQ(seen.isr_count, 1u);
    EXPECT_EQ(seen.isr_acquire, VelaStatusOk);
}

// ---- mutex --------------------------------------------------------------------------------------

TEST(Mutex, RecursiveMutexNeedsAsManyReleasesAsAcquires) {
    // One entry for each attempt of the other thread: the first while the body still holds the
    // mutex once, the second after its last release.
    std::vector<VelaStatus> other_tries;
    VelaStatus extra_release = VelaStatusOk;
    bool owner_is_self = false, owner_after = true;
    auto r = boot_with_body([&] {
        VelaMutex* mutex = vela_mutex_alloc(VelaMutexTypeRecursive);
        // The helper thread outranks the body and asks with timeout 0, so its attempt is over
        // without the body having to sleep for it.
        auto other_try = [&] {
            Worker other("Other", VelaThreadPriorityHigh, [&] {
                VelaStatus s = vela_mutex_acquire(mutex, 0);
                other_tries.push_back(s);
                // A successful attempt has to give the mutex back, or the last release in the body
                // would be refused for having a foreign owner and not for lack of any owner.
                if (s == VelaStatusOk)
                    vela_mutex_release(mutex);
            });
        };
        EXPECT_EQ(vela_mutex_acquire(mutex, 0), VelaStatusOk);
        EXPECT_EQ(vela_mutex_acquire(mutex, 0), VelaStatusOk);
        owner_is_self = vela_mutex_get_owner(mutex) == vela_thread_get_current_id();
        EXPECT_EQ(vela_mutex_release(mutex), VelaStatusOk);
        other_try(); // still held once
        EXPECT_EQ(vela_mutex_release(mutex), VelaStatusOk);
        // The owner is cleared by the release that matches the first acquire, not by the one
        // before it.
        owner_after = vela_mutex_get_owner(mutex) != nullptr;
        other_try();
        // Nobody holds the mutex now, so one release too many is reported as a resource error and
        // does not crash.
        extra_release = vela_mutex_release(mutex);
        vela_mutex_free(mutex);
    });
    expect_body_done(r);
    EXPECT_TRUE(owner_is_self);
    EXPECT_FALSE(owner_after);
    EXPECT_EQ(other_tries, (std::vector<VelaStatus>{VelaStatusErrorResource, VelaStatusOk}));
    EXPECT_EQ(extra_release, VelaStatusErrorResource);
}

// Tries what a non-recursive mutex has to refuse while it is held: a second acquire by its holder,
// a release by another thread, and any use from an interrupt except asking for the owner.
TEST(Mutex, NormalMutexBelongsToItsHolder) {
    struct Seen {
        VelaStatus again_no_wait, again_wait, foreign_release;
        uint32_t waited;
        VelaStatus isr_acquire, isr_release;
        bool isr_owner_is_holder;
    } seen{};
    auto r = boot_with_body([&] {
        VelaMutex* mutex = vela_mutex_alloc(VelaMutexTypeNormal);
        EXPECT_EQ(vela_mutex_acquire(mutex, VelaWaitForever), VelaStatusOk);
        // The holder gets no special treatment: it is refused at once with timeout 0, and below it
        // waits out its 3 ticks against itself.
        seen.again_no_wait = vela_mutex_acquire(mutex, 0);
        const uint32_t start = align_to_tick();
        seen.again_wait = vela_mutex_acquire(mutex, 3);
        seen.waited = ticks() - start;
        {
            Worker other("Other", VelaThreadPriorityHigh, [&] {
                // The refusal must not free the mutex, which the body's own release further down
                // confirms by succeeding.
                seen.foreign_release = vela_mutex_release(mutex);
            });
        }
        // Fetched in the thread, so the owner seen inside the interrupt can be compared with the
        // holder's id.
        const VelaThreadId self = vela_thread_get_current_id();
        run_in_isr([&] {
            seen.isr_acquire = vela_mutex_acquire(mutex, 0);
            seen.isr_release = vela_mutex_release(mutex);
            seen.isr_owner_is_holder = vela_mutex_get_owner(mutex) == self;
        });
        // Succeeds only if none of the refused calls above changed the owner.
        EXPECT_EQ(vela_mutex_release(mutex), VelaStatusOk);
        vela_mutex_free(mutex);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.again_no_wait, VelaStatusErrorResource);
    EXPECT_EQ(seen.again_wait, VelaStatusErrorTimeout);
    EXPECT_EQ(seen.waited, 3u);
    EXPECT_EQ(seen.foreign_release, VelaStatusErrorResource);
    EXPECT_EQ(seen.isr_acquire, VelaStatusErrorISR);
    EXPECT_EQ(seen.isr_release, VelaStatusErrorISR);
    EXPECT_TRUE(seen.isr_owner_is_holder);
}

// A low-priority holder runs at the priority of the high-priority thread waiting for the mutex,
// so a middle-priority thread that becomes ready meanwhile cannot overtake it.
TEST(Mutex, HolderInheritsThePriorityOfAWaiter) {
    // The order of these entries is the main result: "middle runs" has to come last, although that
    // thread outranks Low's own priority.
    std::vector<std::string> events;
    UBaseType_t low_while_waited = 0, low_after = 0;
    bool high_owns = false;
    auto r = boot_with_body([&] {
        VelaMutex* mutex = vela_mutex_alloc(VelaMutexTypeNormal);
        Worker low("Low", VelaThreadPriorityLowest, [&] {
            vela_mutex_acquire(mutex, VelaWaitForever);
            events.push_back("low holds");
            // Busy for 3 ms with the mutex held (device time passes; preemptible at every tick).
            for (int i = 0; i < 30; i++)
                sim::consume(100 * sim::kUs);
            // Read before the release, while High is still blocked on the mutex, so it shows the
            // inherited priority.
            low_while_waited = uxTaskPriorityGet(nullptr);
            events.push_back("low releases");
            vela_mutex_release(mutex);
            // The release hands the processor to High at once. Low gets here only when nothing
            // above it is ready, back at its own priority.
            low_after = uxTaskPriorityGet(nullptr);
        });
        while (events.empty())
            vTaskDelay(1); // Low (below Test) runs while Test sleeps and takes the mutex
        // High outranks everyone, runs at once and blocks on the mutex, which lifts Low above the
        // body as well. The body therefore gets to create Middle only after Low has released and
        // High has finished.
        Worker high("High", VelaThreadPriorityHighest, [&] {
            vela_mutex_acquire(mutex, VelaWaitForever);
            high_owns = vela_mutex_get_owner(mutex) == vela_thread_get_current_id();
            events.push_back("high holds");
            vela_mutex_release(mutex);
        });
        // Without inheritance this one would run before Low gets the processor back.
        Worker middle("Middle", VelaThreadPriorityHigh, [&] { events.push_back("middle runs"); });
        high.join();
        middle.join();
        low.join();
        vela_mutex_free(mutex);
    });
    expect_body_done(r);
    EXPECT_EQ(low_while_waited, (UBaseType_t)VelaThreadPriorityHighest);
    EXPECT_EQ(low_after, (UBaseType_t)VelaThreadPriorityLowest);
    EXPECT_TRUE(high_owns);
    EXPECT_EQ(
        events,
        (std::vector<std::string>{"low holds", "low releases", "high holds", "middle runs"}));
}

// ---- event flag ---------------------------------------------------------------------------------

TEST(EventFlag, WaitAllReturnsWhenEveryBitIsSetAndClearsOnlyThose) {
    // Each "after" field holds the flag's bits read right after the wait or clear it is named for,
    // because the calls themselves return the bits from before their clearing.
    struct Seen {
        uint32_t all, after_all, kept, after_kept, any, after_any, partial_no_wait, partial_wait,
            set_result, clear_result, after_clear;
        uint32_t all_at, partial_waited;
    } seen{};
    auto r = boot_with_body([&] {
        VelaEventFlag* flag = vela_event_flag_alloc();
        const uint32_t start = align_to_tick();
        Worker setter("Setter", VelaThreadPriorityHigh, [&] {
            vTaskDelay(3);
            // Sets 0x5. The body waits for 0x3 and bit 1 is still missing, so it has to stay
            // blocked for another three ticks.
            vela_event_flag_set(flag, 0x4 | 0x1);
            vTaskDelay(3);
            // With bit 1 the flag holds 0x7 and the wait for 0x3 is met.
            vela_event_flag_set(flag, 0x2);
        });
        // Returns the whole flag, 0x7, including bit 2 that was not asked for, and then clears
        // only 0x3, which leaves 0x4.
        seen.all = vela_event_flag_wait(flag, 0x3, VelaFlagWaitAll, VelaWaitForever);
        seen.all_at = ticks() - start;
        seen.after_all = vela_event_flag_get(flag);
        setter.join();

        vela_event_flag_set(flag, 0x3);
        // The flag holds 0x7 again. VelaFlagNoClear leaves it so, and the wait-any below starts
        // from all three bits.
        seen.kept = vela_event_flag_wait(flag, 0x3, VelaFlagWaitAll | VelaFlagNoClear, 0);
        seen.after_kept = vela_event_flag_get(flag);
        // Bit 4 is not set, but bit 1 alone satisfies wait-any. Clearing 0x12 from 0x7 leaves 0x5.
        seen.any = vela_event_flag_wait(flag, 0x10 | 0x2, VelaFlagWaitAny, 0);
        seen.after_any = vela_event_flag_get(flag);

        // The flag holds 0x5, so of the requested 0x3 only bit 0 is present. Neither this wait nor
        // the timed one may clear that bit; the 0x800005 returned by the set below proves it.
        seen.partial_no_wait = vela_event_flag_wait(flag, 0x3, VelaFlagWaitAll, 0);
        const uint32_t wait_start = align_to_tick();
        seen.partial_wait = vela_event_flag_wait(flag, 0x3, VelaFlagWaitAll, 5);
        seen.partial_waited = ticks() - wait_start;

        // Bit 23 is the highest one accepted; the misuse table shows bit 24 crashing. A set
        // returns the bits after it: 0x5 with 0x800000 added.
        seen.set_result = vela_event_flag_set(flag, 0x800000);
        // A clear returns the bits from before it, 0x800005, and leaves 0x4.
        seen.clear_result = vela_event_flag_clear(flag, 0x800001);
        seen.after_clear = vela_event_flag_get(flag);
        vela_event_flag_free(flag);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.all, 0x7u);
    // the setter's second set at tick 6 (one later where the work before it crosses a tick)
    EXPECT_GE(seen.all_at, 6u);
    EXPECT_LE(seen.all_at, 7u);
    EXPECT_EQ(seen.after_all, 0x4u);
    EXPECT_EQ(seen.kept, 0x7u);
    EXPECT_EQ(seen.after_kept, 0x7u);
    EXPECT_EQ(seen.any, 0x7u);
    EXPECT_EQ(seen.after_any, 0x5u) << "wait-any clears the requested bits";
    EXPECT_EQ(seen.partial_no_wait, (uint32_t)VelaFlagErrorResource);
    EXPECT_EQ(seen.partial_wait, (uint32_t)VelaFlagErrorTimeout);
    EXPECT_EQ(seen.partial_waited, 5u);
    EXPECT_EQ(seen.set_result, 0x800005u);
    EXPECT_EQ(seen.clear_result, 0x800005u);
    EXPECT_EQ(seen.after_clear, 0x4u);
}

// Shows the difference between the two interrupt calls: a set takes effect only once the timer
// thread has run, and a clear returns the current bits, as it does in a thread.
TEST(EventFlag, InterruptSetsAreCarriedOutLaterByTheTimerThread) {
    struct Seen {
        uint32_t isr_set, right_after, later, isr_clear, after_clear;
    } seen{};
    auto r = boot_with_body([&] {
        VelaEventFlag* flag = vela_event_flag_alloc();
        vela_event_flag_set(flag, 0x10);
        // Returns just the requested 0x3, without the 0x10 already in the flag, because the real
        // result is not known yet.
        run_in_isr([&] { seen.isr_set = vela_event_flag_set(flag, 0x3); });
        seen.right_after = vela_event_flag_get(flag); // the timer thread has not run yet
        // Sleeping gives the timer thread its turn. Afterwards the flag holds 0x10 and 0x3
        // together, 0x13.
        vTaskDelay(1);
        seen.later = vela_event_flag_get(flag);
        // Returns the flag as it was before the clear, 0x13; once bit 0 is gone, 0x12 remains.
        run_in_isr([&] { seen.isr_clear = vela_event_flag_clear(flag, 0x1); });
        vTaskDelay(1);
        seen.after_clear = vela_event_flag_get(flag);
        vela_event_flag_free(flag);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.isr_set, 0x3u);
    EXPECT_EQ(seen.right_after, 0x10u);
    EXPECT_EQ(seen.later, 0x13u);
    EXPECT_EQ(seen.isr_clear, 0x13u);
    EXPECT_EQ(seen.after_clear, 0x12u);
}

// ---- stream buffer ------------------------------------------------------------------------------

TEST(StreamBuffer, TriggerLevelDecidesWhenALoopIsSignalled) {
    // Each entry reads as action@tick, for instance "wrote 4@10", with ticks counted from the
    // start of the body's measurement.
    std::vector<std::string> events;
    auto r = boot_with_body([&] {
        VelaEventLoop* loop = vela_event_loop_alloc();
        // Room for 64 bytes and a trigger level of 8, so it takes two writes of 4 to signal the
        // loop.
        VelaStreamBuffer* stream = vela_stream_buffer_alloc(64, 8);
        const uint32_t start = align_to_tick();
        auto record = [&](const std::string& what) {
            events.push_back(what + "@" + std::to_string(ticks() - start));
        };
        // Reads a single byte per call and never waits, so taking all 8 bytes needs eight
        // callbacks. The loop has to keep calling while data remains, even below the trigger
        // level.
        std::function<void(VelaEventLoopObject*)> on_in = [&](VelaEventLoopObject*) {
            uint8_t byte;
            EXPECT_EQ(vela_stream_buffer_receive(stream, &byte, 1, 0), 1u);
            record("read " + std::to_string(byte));
        };
        // The subscription takes a plain function and a context pointer, so the lambda captures
        // nothing and finds on_in through the context. on_in has to live until the unsubscribe
        // below.
        vela_event_loop_subscribe_stream_buffer(
            loop,
            stream,
            VelaEventLoopEventIn,
            [](VelaEventLoopObject* object, void* context) {
                (*static_cast<std::function<void(VelaEventLoopObject*)>*>(context))(object);
            },
            &on_in);
        int writes = 0;
        std::function<void()> writer = [&] {
            // The bytes count on from write to write: 1 to 4, then 5 to 8, then 9 to 12. That is
            // how the checks recognise the reads by number.
            const uint8_t bytes[4] = {
                uint8_t(writes * 4 + 1),
                uint8_t(writes * 4 + 2),
                uint8_t(writes * 4 + 3),
                uint8_t(writes * 4 + 4)};
            EXPECT_EQ(vela_stream_buffer_send(stream, bytes, 4, 0), 4u);
            record("wrote 4");
            // The third write ends the loop from inside its own callback, with bytes 9 to 12 still
            // unread.
            if (++writes == 3)
                vela_event_loop_stop(loop);
        };
        VelaEventLoopTimer* timer =
            vela_event_loop_timer_alloc(loop, call_fn, VelaEventLoopTimerTypePeriodic, &writer);
        vela_event_loop_timer_start(timer, 10);
        vela_event_loop_run(loop);
        // Taken down in reverse: the timer and the subscription refer to the loop and the stream,
        // so they go before the objects they use.
        vela_event_loop_timer_free(timer);
        vela_event_loop_unsubscribe(loop, stream);
        vela_stream_buffer_free(stream);
        vela_event_loop_free(loop);
    });
    expect_body_done(r);
    // 4 bytes stay unsignalled; with 8 stored the loop reads while any byte remains; the third
    // write (4 bytes, below the trigger level again) signals nothing before the stop.
    // The reads start at tick 20 and, one byte a pass, end before the third write; how many
    // ticks the eight passes take follows their computation.
    ASSERT_EQ(events.size(), 11u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "wrote 4@10");
    EXPECT_EQ(events[1], "wrote 4@20");
    EXPECT_EQ(events[10], "wrote 4@30");
    // The reads must not go back in time, so each tick is compared with the one before, starting
    // from the second write at tick 20.
    int last_tick = 20;
    for (int i = 1; i <= 8; i++) {
        // The first two entries are writes, so read number i stands at index i + 1: read 1 at 2
        // and read 8 at 9, just before the last write at 10.
        const std::string& e = events[1 + i];
        const std::string what = "read " + std::to_string(i) + "@";
        // rfind with position 0 matches only at the start, so this is a prefix test; what follows
        // the prefix is the tick number.
        ASSERT_EQ(e.rfind(what, 0), 0u) << e;
        const int tick = std::stoi(e.substr(what.size()));
        EXPECT_GE(tick, last_tick) << e;
        EXPECT_LT(tick, 30) << e;
        last_tick = tick;
    }
}

// Goes through one buffer's limits in order: more data than it holds, a reader woken at the
// trigger level, a receive that times out, and both calls from an interrupt. Each part leaves the
// buffer empty for the next, except the last.
TEST(StreamBuffer, HoldsItsSizeAndWakesAReaderAtTheTriggerLevel) {
    struct Seen {
        size_t sent_over, available, drained, received, received_at, timed_out, timed_out_after;
        size_t isr_sent, isr_received, eighth_at;
    } seen{};
    auto r = boot_with_body([&] {
        VelaStreamBuffer* stream = vela_stream_buffer_alloc(64, 8);
        uint8_t data[80] = {};
        // 80 bytes are offered to a buffer of 64 without waiting. The send is not refused as a
        // whole; it stores what fits and returns 64.
        seen.sent_over = vela_stream_buffer_send(stream, data, sizeof(data), 0);
        seen.available = vela_stream_buffer_bytes_available(stream);
        seen.drained = vela_stream_buffer_receive(stream, data, sizeof(data), 0);

        const uint32_t start = align_to_tick();
        // Byte i is sent no earlier than tick 3 + i: two ticks of head start, then one delay
        // before each byte. The eighth byte, i = 7, therefore goes out at tick 10 or later.
        Worker writer("Writer", VelaThreadPriorityHigh, [&] {
            vTaskDelay(2); // the reader blocks first, whatever its start costs
            for (uint8_t i = 0; i < 10; i++) {
                vTaskDelay(1);
                // Noted before the send, since the send is what wakes the reader; the reader's own
                // time must not come out earlier than this.
                if (i == 7)
                    seen.eighth_at = ticks() - start;
                vela_stream_buffer_send(stream, &i, 1, 0);
            }
        });
        // Asks for 16 bytes but returns with 8: the receive ends when the trigger level is reached
        // and does not wait for its whole request.
        seen.received = vela_stream_buffer_receive(stream, data, 16, 100);
        seen.received_at = ticks() - start;
        // The writer still has two bytes to send. Waiting for it and then draining them leaves
        // nothing for the time-out check to receive.
        writer.join();
        vela_stream_buffer_receive(stream, data, sizeof(data), 0);

        const uint32_t wait_start = align_to_tick();
        seen.timed_out = vela_stream_buffer_receive(stream, data, 4, 5);
        seen.timed_out_after = ticks() - wait_start;

        run_in_isr([&] {
            const uint8_t bytes[3] = {1, 2, 3};
            // Unlike the queue, the stream buffer accepts a timeout of 100 from an interrupt.
            // Space is available, so all 3 bytes are stored.
            seen.isr_sent = vela_stream_buffer_send(stream, bytes, 3, 100);
            uint8_t out[2];
            // Gets 2 bytes although only 3 are stored, fewer than the trigger level: that level
            // concerns a blocked reader, not data that is already there.
            seen.isr_received = vela_stream_buffer_receive(stream, out, 2, 100);
        });
        vela_stream_buffer_free(stream);
    });
    expect_body_done(r);
    EXPECT_EQ(seen.sent_over, 64u);
    EXPECT_EQ(seen.available, 64u);
    EXPECT_EQ(seen.drained, 64u);
    EXPECT_EQ(seen.received, 8u);
    // woken by the eighth byte's send (the trigger level), ten ticks after the start
    EXPECT_GE(seen.eighth_at, 10u);
    EXPECT_GE(seen.received_at, seen.eighth_at);
    EXPECT_LE(seen.received_at, seen.eighth_at + 1);
    EXPECT_EQ(seen.timed_out, 0u);
    EXPECT_EQ(seen.timed_out_after, 5u);
    EXPECT_EQ(seen.isr_sent, 3u);
    EXPECT_EQ(seen.isr_received, 2u);
}

// ---- API lock -----------------------------------------------------------------------------------

struct Request {
    // Refers to the client's lock; the copy that travels through the queue names the same lock, so
    // the service can open it.
    VelaApiLock lock;
    int argument;
    // Points into the client's storage, which has to stay valid until the service has unlocked.
    int* result;
};

// The service's priority is the only thing that varies, because it decides which side runs first
// after the unlock.
struct HandshakeCase {
    const char* name;
    VelaThreadPriority service_priority; // below the client: it runs once the client waits
};

// Test names and failure messages show the case by its name.
void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

class ApiLockHandshake : public ::testing::TestWithParam<HandshakeCase> {};

// The client posts a request, sleeps on its lock and reads the answer after waking. The answer and
// the freed lock have to come out the same at either priority; only the order of the recorded
// events may differ.
TEST_P(ApiLockHandshake, ClientResumesWhenTheServiceUnlocks) {
    const HandshakeCase param = GetParam();
    std::vector<std::string> events;
    int result = 0;
    uint32_t bits_after = 9;
    size_t heap_before = 0, heap_after = 0;
    auto r = boot_with_body([&] {
        VelaMessageQueue* queue = vela_message_queue_alloc(4, sizeof(Request));
        // A service above the client runs at once and blocks on the empty queue. One below it does
        // not get the processor before the client waits.
        Worker service("Service", param.service_priority, [&] {
            Request request;
            EXPECT_EQ(vela_message_queue_get(queue, &request, VelaWaitForever), VelaStatusOk);
            *request.result = request.argument * 2;
            events.push_back("service done");
            // Has to come after the result is written: from here on the client may run, read the
            // result and free the lock, so the service does not touch the request again.
            vela_api_lock_unlock(request.lock);
            events.push_back("service unlocked");
        });
        // Taken once the queue and the service thread exist, so that the comparison with
        // heap_after is about the lock alone.
        heap_before = settled_free_heap();
        Request request{vela_api_lock_alloc_locked(), 21, &result};
        events.push_back("client posts");
        EXPECT_EQ(vela_message_queue_put(queue, &request, VelaWaitForever), VelaStatusOk);
        vela_api_lock_wait_unlock(request.lock);
        events.push_back("client resumes");
        // Read before the lock is freed. The wait consumes the bit that the unlock had set.
        bits_after = vela_event_flag_get(request.lock);
        vela_api_lock_free(request.lock);
        // Read before the queue is freed, so a difference from heap_before would point to the
        // lock.
        heap_after = xPortGetFreeHeapSize();
        service.join();
        vela_message_queue_free(queue);
    });
    expect_body_done(r);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(bits_after, 0u) << "waiting clears bit 0";
    EXPECT_EQ(heap_after, heap_before);
    // The unlock wakes a client that outranks the service, so the client resumes before the
    // service can record its next event. That entry follows when the client blocks in join.
    if (param.service_priority < VelaThreadPriorityNormal) {
        EXPECT_EQ(
            events,
            (std::vector<std::string>{
                "client posts", "service done", "client resumes", "service unlocked"}));
    } else {
        // Here the put already switches to the service, which finishes before the client runs on;
        // the client then finds its lock open.
        EXPECT_EQ(
            events,
            (std::vector<std::string>{
                "client posts", "service done", "service unlocked", "client resumes"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Priorities,
    ApiLockHandshake,
    ::testing::Values(
        HandshakeCase{"ServiceBelowClient", VelaThreadPriorityLow},
        HandshakeCase{"ServiceAboveClient", VelaThreadPriorityHighest}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) {
        return std::string(info.param.name);
    });

// ---- misuse -------------------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    // Where the crash report has to place the crash: the body's thread "Test", or "ISR USART1"
    // when the call is made through run_in_isr.
    const char* origin;
    // Tells the kinds of crash apart: a failed firmware check, an explicit fatal error, or an
    // assertion of the kernel itself.
    const char* message;
    // Runs as the body of the boot and must not return, since a body that returns fails the test.
    std::function<void()> body;
};

// Test names and failure messages show the case by its name.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncMisuse : public ::testing::TestWithParam<MisuseCase> {};

// Boots the device with the misuse as its body. A pass needs the crash itself and also the right
// origin and message in the report.
TEST_P(SyncMisuse, Crashes) {
    const MisuseCase& param = GetParam();
    EXPECT_TRUE(vela_test::crashed_with(boot_with_body(param.body), param.message, param.origin))
        << param.name;
}

// The bodies are only stored here; each runs inside the boot of its own test, so a crash in one
// case does not keep the others from running.
const MisuseCase kMisuse[] = {
    {"QueueWithoutMessages", "Test", "vela_check failed", [] { vela_message_queue_alloc(0, 4); }},
    {"QueueOfEmptyMessages", "Test", "vela_check failed", [] { vela_message_queue_alloc(4, 0); }},
    {"QueueAllocatedInAnInterrupt",
     "ISR USART1",
     "vela_check failed",
     [] { run_in_isr([] { vela_message_queue_alloc(1, 1); }); }},
    {"NullQueue",
     "Test",
     "vela_check failed",
     [] {
         // A valid message, so the null queue is the only thing wrong with the call.
         uint32_t v = 0;
         vela_message_queue_put(nullptr, &v, 0);
     }},
    {"SemaphoreWithoutCount", "Test", "vela_check failed", [] { vela_semaphore_alloc(0, 0); }},
    {"SemaphoreStartingAboveItsMaximum",
     "Test",
     "vela_check failed",
     [] { vela_semaphore_alloc(2, 3); }},
    {"MutexOfAnUnknownType", "Test", "Fatal Error", [] { vela_mutex_alloc((VelaMutexType)2); }},
    {"EventFlagBit24",
     "Test",
     "vela_check failed",
     [] { vela_event_flag_set(vela_event_flag_alloc(), 0x1000000); }},
    {"EventFlagWaitInAnInterrupt",
     "ISR USART1",
     "vela_check failed",
     [] {
         // Allocated in the thread, so the crash reported from the interrupt can come only from
         // the wait.
         VelaEventFlag* flag = vela_event_flag_alloc();
         run_in_isr([flag] { vela_event_flag_wait(flag, 1, VelaFlagWaitAny, 0); });
     }},
    {"StreamBufferOfSizeZero", "Test", "vela_check failed", [] { vela_stream_buffer_alloc(0, 1); }},
    // The kernel refuses a trigger level it could never reach.
    {"StreamBufferTriggerAboveSize",
     "Test",
     "FreeRTOS Assert",
     [] { vela_stream_buffer_alloc(8, 9); }},
};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SyncMisuse,
    ::testing::ValuesIn(kMisuse),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace

// The setter tells the flag's event-loop link after the bits are set. A higher-priority thread
// made ready right then (here by a semaphore given just after the kernel set the bits, as an
// interrupt would) sees the bit, returns and frees the flag, an API lock freed by its client;
// the link must be told before that thread can run, or the setter writes into freed heap.
namespace race_set_notify {
VelaSemaphore* g_wake = nullptr; // armed: given right after the kernel set the bits
// The flag whose heap block is watched; null switches the check in the notify wrapper off.
VelaEventFlag* g_flag = nullptr;
// g_freed is set by the client just before it frees the flag. g_told_after_free records a
// notification that reached the flag's link after that.
bool g_freed = false, g_told_after_free = false;
} // namespace race_set_notify

// These names belong to the linker's --wrap option: calls to xEventGroupSetBits arrive at the
// __wrap function, and __real reaches the kernel's own. Other callers pass through here too, so
// the wrapper does nothing extra unless it is armed.
extern "C" EventBits_t __real_xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
extern "C" EventBits_t __wrap_xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    EventBits_t result = __real_xEventGroupSetBits(group, bits);
    if (race_set_notify::g_wake) {
        VelaSemaphore* wake = race_set_notify::g_wake;
        // Disarmed before the release, so the hook fires once and cannot be entered again through
        // the release itself.
        race_set_notify::g_wake = nullptr;
        // Makes the client ready at the most awkward moment: the bit is set, but the setter has
        // not told the link yet.
        vela_semaphore_release(wake);
    }
    return result;
}
extern "C" void __real_vela_event_loop_link_notify(VelaEventLoopLink* link, VelaEventLoopEvent e);
extern "C" void __wrap_vela_event_loop_link_notify(VelaEventLoopLink* link, VelaEventLoopEvent e) {
    // the flag's link lies inside its heap block, right after the kernel's event group
    const char* flag = reinterpret_cast<const char*>(race_set_notify::g_flag);
    // Only addresses are compared. The flag's memory is not read here, because it may already be
    // freed.
    const char* at = reinterpret_cast<const char*>(link);
    if (flag && race_set_notify::g_freed && at >= flag &&
        at < flag + sizeof(StaticEventGroup_t) + sizeof(VelaEventLoopLink))
        race_set_notify::g_told_after_free = true;
    // The real notification is made whatever the check found, so event loops work as usual during
    // this test.
    __real_vela_event_loop_link_notify(link, e);
}

// Puts the client's wake-up between the kernel's set and the notification. The test passes only if
// the setter keeps the client from running until the link has been told.
TEST(EventFlag, AThreadWokenRightAfterTheSetMayFreeTheFlagOnlyOnceTheSetterIsDone) {
    using namespace race_set_notify;
    auto r = boot_with_body([&] {
        // Starts empty, so the client blocks on it first and not on the API lock.
        VelaSemaphore* wake = vela_semaphore_alloc(1, 0);
        VelaApiLock lock = vela_api_lock_alloc_locked();
        // An API lock is itself an event flag, so its address can be watched directly.
        g_flag = lock;
        Worker client("Client", VelaThreadPriorityHigh, [&] {
            EXPECT_EQ(vela_semaphore_acquire(wake, VelaWaitForever), VelaStatusOk);
            vela_api_lock_wait_unlock(lock); // the bit is there already: no wait
            g_freed = true;                  // before the free, so the check stays in bounds
            vela_api_lock_free(lock);
        });
        vTaskDelay(1); // the client waits on the semaphore
        // Armed only now, right before the unlock, so the set made by that unlock is the one that
        // wakes the client.
        g_wake = wake;
        // Sets the bit through the wrapper, which releases the semaphore. The client outranks the
        // body, so it runs as soon as the setter allows a switch.
        vela_api_lock_unlock(lock);
        client.join();
        // Without this, a client that never got as far as the free would make the next check pass
        // for nothing.
        EXPECT_TRUE(g_freed);
        EXPECT_FALSE(g_told_after_free) << "the setter told a freed flag's link";
        // The heap may give the same address to something else later, so the watch has to end with
        // the flag.
        g_flag = nullptr;
        vela_semaphore_free(wake);
    });
    expect_body_done(r);
}
