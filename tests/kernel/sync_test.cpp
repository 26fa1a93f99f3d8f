// Queues, semaphores, mutexes (priority inheritance, recursion) and task notifications.
#include "kernel_test_util.h"

#include <gtest/gtest.h>

using namespace ktest;

namespace {

// Two things must hold: the run stopped for the expected reason, and with the message of a
// scheduler that ended. The message goes into the first failure text, since it tells what happened
// instead.
void expect_ended(const sim::BootResult& r) {
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(r.message, "scheduler ended");
}

// ---- queues -----------------------------------------------------------------------------------

TEST(KernelQueue, TimeoutsAreExactInTicks) {
    // Each row is an operation that cannot succeed, so the ticks it takes must equal its time-out.
    struct Case {
        const char* what;
        TickType_t timeout;
        bool send; // true: send to a full queue, false: receive from an empty one
    };
    static const Case cases[] = {
        {"receive 0", 0, false},
        {"receive 1", 1, false},
        {"receive 10", 10, false},
        {"send 0", 0, true},
        {"send 7", 7, true},
    };
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            // A length of 1 lets a single item make the queue full, and the same queue serves all
            // rows.
            QueueHandle_t q = xQueueCreate(1, sizeof(uint32_t));
            for (const Case& c : cases) {
                uint32_t v = 1;
                // Removes the item that a previous send row left behind; otherwise a receive row
                // would find data and succeed at once.
                xQueueReset(q);
                if (c.send)
                    xQueueSend(q, &v, 0);
                vTaskDelay(1); // start at a tick boundary
                TickType_t t0 = xTaskGetTickCount();
                // In the row "send 7" the queue already holds its one item and nobody takes it, so
                // the call fails after 7 ticks. A time-out of 0 must fail within the same tick.
                BaseType_t ok =
                    c.send ? xQueueSend(q, &v, c.timeout) : xQueueReceive(q, &v, c.timeout);
                out.push_back(
                    std::string(c.what) + ": " + (ok ? "ok" : "failed") + " after " +
                    std::to_string(xTaskGetTickCount() - t0));
            }
            vQueueDelete(q);
            finish();
        });
    });
    expect_ended(r);
    // An assertion rather than an expectation, because the loop below uses the index of a result
    // to look up its row.
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(
            out[i],
            std::string(cases[i].what) + ": failed after " + std::to_string(cases[i].timeout));
    }
}

TEST(KernelQueue, WaitingReceiversWakeByPriorityThenInArrivalOrder) {
    auto r = run([] {
        static QueueHandle_t q;
        q = xQueueCreate(4, sizeof(char));
        // The equal receivers must reach their receive within one time slice: at the 4 MHz
        // reset clock, the work before it can take longer than that.
        at_product_clock();
        // Main must outrank the four receivers. Otherwise a receiver would run as soon as its item
        // was sent, and the test would no longer show the order in which several woken tasks run.
        spawn("Main", 9, [] {
            // Builds one task body per receiver. The name is captured by value because the
            // parameter is gone when the task runs; the text it points to is a literal and stays
            // valid.
            auto receiver = [](const char* name) {
                return [name] {
                    char c;
                    if (xQueueReceive(q, &c, portMAX_DELAY) == pdPASS)
                        note(name + std::string(":") + c);
                };
            };
            spawn("low", 4, receiver("low"));
            spawn("first6", 6, receiver("first6"));
            spawn("second6", 6, receiver("second6"));
            spawn("high", 8, receiver("high"));
            vTaskDelay(1); // all four block
            // The array also holds the terminating zero, so the loop counts to 4 instead of using
            // its size. The queue has 4 places, so each send fits although no receiver runs until
            // Main blocks.
            const char items[] = "abcd";
            for (int i = 0; i < 4; ++i)
                xQueueSend(q, &items[i], 0);
            note("sent");
            vTaskDelay(5); // time for the four receivers' work
            finish();
        });
    });
    expect_ended(r);
    // the sender (priority 9) outranks all: they run in wake order once it blocks
    EXPECT_EQ(joined(), "sent high:a first6:b second6:c low:d");
}

// The receiver (7) outranks the sender (5), so each send switches to it before returning. That is
// why "got 1" comes before "send 2" rather than after both sends.
TEST(KernelQueue, SendWakesAHigherReceiverAtOnce) {
    auto r = run([] {
        static QueueHandle_t q;
        q = xQueueCreate(2, sizeof(int));
        spawn("Main", 5, [] {
            spawn("Receiver", 7, [] {
                int v;
                // The loop goes back to waiting after each item, so the second send meets a
                // blocked receiver just as the first did.
                while (xQueueReceive(q, &v, portMAX_DELAY) == pdPASS)
                    note("got " + std::to_string(v));
            });
            for (int i = 1; i <= 2; ++i) {
                note("send " + std::to_string(i));
                xQueueSend(q, &i, 0);
            }
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "send 1 got 1 send 2 got 2");
}

TEST(KernelQueue, FrontBackOverwritePeekCountsAndReset) {
    static std::string order;
    static UBaseType_t waiting = 0, spaces = 0, after_reset = 0;
    // Values that the calls should not produce here, so a result that was never stored cannot pass
    // the checks at the end.
    static BaseType_t full = -1;
    static int overwritten = 0, peeked = 0, left = -1;
    auto r = run([] {
        spawn("Main", 5, [] {
            // The queue keeps its state and items in these two locals, so its handle is good only
            // while this task function is running.
            StaticQueue_t buffer;
            uint8_t storage[3 * sizeof(int)];
            QueueHandle_t q = xQueueCreateStatic(3, sizeof(int), storage, &buffer);
            // The item is copied in at each send, so one variable can be reused. Back 2, back 3
            // and front 1 give the order 1, 2, 3; the fourth send finds no place and is refused at
            // once.
            int v = 2;
            xQueueSendToBack(q, &v, 0);
            v = 3;
            xQueueSendToBack(q, &v, 0);
            v = 1;
            xQueueSendToFront(q, &v, 0);
            v = 4;
            full = xQueueSend(q, &v, 0);
            waiting = uxQueueMessagesWaiting(q);
            spaces = uxQueueSpacesAvailable(q);
            // The peek reads the 1 at the front without removing it, so the loop below still
            // receives all three items.
            xQueuePeek(q, &peeked, 0);
            for (int i = 0; i < 3; ++i) {
                xQueueReceive(q, &v, 0);
                order += std::to_string(v);
            }
            // Puts one item back so that the reset has something to discard; on an empty queue a
            // count of 0 would prove nothing.
            xQueueSend(q, &v, 0);
            xQueueReset(q);
            after_reset = uxQueueMessagesWaiting(q);

            // Overwriting is meant for queues of length 1. The second call replaces the unread 7
            // with 8, so one receive yields 8 and leaves the queue empty.
            QueueHandle_t mailbox = xQueueCreate(1, sizeof(int));
            v = 7;
            xQueueOverwrite(mailbox, &v);
            v = 8;
            xQueueOverwrite(mailbox, &v);
            xQueueReceive(mailbox, &overwritten, 0);
            left = static_cast<int>(uxQueueMessagesWaiting(mailbox));
            vQueueDelete(mailbox);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(order, "123");
    EXPECT_EQ(full, errQUEUE_FULL);
    EXPECT_EQ(waiting, 3u);
    EXPECT_EQ(spaces, 0u);
    EXPECT_EQ(peeked, 1);
    EXPECT_EQ(after_reset, 0u);
    EXPECT_EQ(overwritten, 8);
    EXPECT_EQ(left, 0);
}

TEST(KernelQueue, InterruptSendWakesTheReceiverAfterTheHandler) {
    static BaseType_t woken = pdFALSE, refused = -1;
    auto r = run([] {
        static QueueHandle_t q;
        q = xQueueCreate(1, sizeof(int));
        spawn("Main", 5, [] {
            spawn("Receiver", 7, [] {
                int v;
                xQueueReceive(q, &v, portMAX_DELAY);
                note("receiver got " + std::to_string(v));
            });
            interrupt([] {
                int v = 42;
                // Sending readies the receiver and sets the flag, but no task can run inside the
                // handler. The item therefore still fills the queue, which is why the next send is
                // refused.
                xQueueSendFromISR(q, &v, &woken);
                refused = xQueueSendFromISR(q, &v, nullptr); // full
                note("isr end");
                // Requests the switch to the woken receiver. It takes effect when the handler is
                // over, so "isr end" comes first, and the receiver (7) still runs before Main (5).
                portYIELD_FROM_ISR(woken);
            });
            note("main after isr");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(woken, pdTRUE);
    EXPECT_EQ(refused, errQUEUE_FULL);
    EXPECT_EQ(joined(), "isr end receiver got 42 main after isr");
}

TEST(KernelQueue, PeekLeavesTheItemAndInterruptReceiveWakesASender) {
    auto r = run([] {
        static QueueHandle_t q;
        q = xQueueCreate(1, sizeof(char));
        spawn("Main", 5, [] {
            // Peeker (7) and Taker (6) both block on the empty queue before Main sends. One item
            // has to serve both: a peek that leaves it in place must also wake the next waiting
            // receiver.
            spawn("Peeker", 7, [] {
                char c = 0;
                xQueuePeek(q, &c, portMAX_DELAY);
                note(std::string("peeked ") + c);
            });
            spawn("Taker", 6, [] {
                char c = 0;
                xQueueReceive(q, &c, portMAX_DELAY);
                note(std::string("took ") + c);
            });
            char item = 'p';
            xQueueSend(q, &item, 0); // Peeker sees it and passes it on to Taker
            // Both higher tasks have run by the time the send returns, so the count is 0: Taker
            // has removed the item.
            note("main sent " + std::to_string(uxQueueMessagesWaiting(q)));
            // Nobody receives any more, so this item stays and fills the queue, which makes the
            // send in Sender block.
            item = 'x';
            xQueueSend(q, &item, 0);
            spawn("Sender", 6, [] {
                char c = 'y';
                BaseType_t ok = xQueueSend(q, &c, portMAX_DELAY); // full: waits
                note(std::string("sender ") + (ok ? "sent" : "failed"));
            });
            // Static so that the capture-free handler can write them, and so that the flag starts
            // at pdFALSE.
            static BaseType_t woken;
            static char got;
            interrupt([] {
                // Taking 'x' frees the only place and readies Sender. Sender (6) then completes
                // its send before Main (5) reports what the handler got.
                xQueueReceiveFromISR(q, &got, &woken);
                portYIELD_FROM_ISR(woken);
            });
            note(std::string("isr got ") + got + " woken " + std::to_string(woken));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "peeked p took p main sent 0 sender sent isr got x woken 1");
}

TEST(KernelQueue, AbortDelayEndsAWaitEarly) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static QueueHandle_t q;
        q = xQueueCreate(1, sizeof(int));
        spawn("Main", 5, [] {
            TaskHandle_t waiter = spawn("Waiter", 6, [] {
                int v;
                TickType_t t0 = xTaskGetTickCount();
                // The time-out of 100 is far longer than the test needs, so a return after 3 ticks
                // can come only from the abort. An aborted receive reports failure, as a timed-out
                // one does.
                BaseType_t ok = xQueueReceive(q, &v, 100);
                out.push_back(
                    std::string("receive ") + (ok ? "ok" : "failed") + " after " +
                    std::to_string(xTaskGetTickCount() - t0));
                t0 = xTaskGetTickCount();
                vTaskDelay(100);
                out.push_back("delay after " + std::to_string(xTaskGetTickCount() - t0));
            });
            vTaskDelay(3);
            out.push_back("abort " + std::to_string(xTaskAbortDelay(waiter)));
            // Waiter entered its second wait at tick 3, so the abort that follows these 4 ticks
            // cuts its delay of 100 short after 4.
            vTaskDelay(4);
            out.push_back("abort " + std::to_string(xTaskAbortDelay(waiter)));
            TaskHandle_t ready = spawn("Ready", 3, [] {}); // ready, not waiting
            // Must be called before Main blocks again: Ready (3) has not run yet, but during the
            // next delay of Main it would run and end.
            out.push_back("abort ready " + std::to_string(xTaskAbortDelay(ready)));
            // the caller is running, not blocked; its next wait is not cut short either
            out.push_back(
                "abort self " + std::to_string(xTaskAbortDelay(xTaskGetCurrentTaskHandle())));
            // Times an ordinary delay after the refused abort on itself. A request that was
            // remembered instead of dropped would make this shorter than 2 ticks.
            TickType_t t0 = xTaskGetTickCount();
            vTaskDelay(2);
            out.push_back("own delay after " + std::to_string(xTaskGetTickCount() - t0));
            finish();
        });
    });
    expect_ended(r);
    // the woken waiter (6) runs before Main (5) gets the result of the abort
    std::vector<std::string> expected = {
        "receive failed after 3",
        "abort 1",
        "delay after 4",
        "abort 1",
        "abort ready 0",
        "abort self 0",
        "own delay after 2"};
    EXPECT_EQ(out, expected);
}

// ---- semaphores ---------------------------------------------------------------------------------

TEST(KernelSemaphore, BinaryAndCountingLimits) {
    static std::vector<BaseType_t> got;
    got.clear();
    static UBaseType_t count = 0;
    auto r = run([] {
        spawn("Main", 5, [] {
            SemaphoreHandle_t b = xSemaphoreCreateBinary();
            got.push_back(xSemaphoreTake(b, 0)); // starts empty
            got.push_back(xSemaphoreGive(b));
            got.push_back(xSemaphoreGive(b)); // already given
            got.push_back(xSemaphoreTake(b, 0));
            vSemaphoreDelete(b);

            StaticSemaphore_t buffer;
            // Maximum 3, starting at 2: the first give reaches 3 and succeeds, the second is
            // refused and leaves the count at 3.
            SemaphoreHandle_t c = xSemaphoreCreateCountingStatic(3, 2, &buffer);
            got.push_back(xSemaphoreGive(c));
            got.push_back(xSemaphoreGive(c)); // at the maximum
            count = uxSemaphoreGetCount(c);
            finish();
        });
    });
    expect_ended(r);
    std::vector<BaseType_t> expected = {pdFALSE, pdTRUE, pdFALSE, pdTRUE, pdTRUE, pdFALSE};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(count, 3u);
}

TEST(KernelSemaphore, GiveFromInterruptWakesATakerWithATimeout) {
    // Written only if the take succeeds, so a time-out leaves 0 and fails the check for 3 ticks.
    static TickType_t waited = 0;
    auto r = run([] {
        static SemaphoreHandle_t s;
        s = xSemaphoreCreateBinary();
        spawn("Main", 5, [] {
            spawn("Taker", 6, [] {
                TickType_t t0 = xTaskGetTickCount();
                if (xSemaphoreTake(s, 20) == pdTRUE)
                    waited = xTaskGetTickCount() - t0;
                note("taken");
            });
            vTaskDelay(3);
            // At tick 3 the Taker has been waiting for 3 of its 20 ticks. The give readies it, and
            // the yield lets it run before Main continues.
            interrupt([] {
                BaseType_t w = pdFALSE;
                xSemaphoreGiveFromISR(s, &w);
                portYIELD_FROM_ISR(w);
            });
            note("main");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(waited, 3u);
    EXPECT_EQ(joined(), "taken main");
}

// ---- mutexes ----------------------------------------------------------------------------------

TEST(KernelMutex, HolderInheritsThePriorityOfAWaiterUntilItGives) {
    static std::vector<UBaseType_t> prio;
    prio.clear();
    auto r = run([] {
        static SemaphoreHandle_t m;
        static TaskHandle_t low;
        m = xSemaphoreCreateMutex();
        low = spawn("Low", 3, [] {
            xSemaphoreTake(m, portMAX_DELAY);
            note("low holds");
            // High (8) preempts Low at once, notes that it waits and blocks on the mutex, after
            // which Low continues at the inherited priority.
            spawn("High", 8, [] {
                note("high waits");
                xSemaphoreTake(m, portMAX_DELAY);
                note("high holds");
                prio.push_back(uxTaskPriorityGet(low));
                xSemaphoreGive(m);
                finish();
            });
            // High blocked on the mutex: Low runs at 8, so Mid (5) cannot cut in
            prio.push_back(uxTaskPriorityGet(nullptr));
            spawn("Mid", 5, [] { note("mid runs"); });
            note("low gives");
            // Giving drops Low back to 3 and hands the mutex to High, which runs immediately and
            // ends the test. "low after give" and "mid runs" must therefore be missing from the
            // notes; without inheritance Mid would have run before this give.
            xSemaphoreGive(m);
            note("low after give");
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "low holds high waits low gives high holds");
    ASSERT_EQ(prio.size(), 2u);
    EXPECT_EQ(prio[0], 8u);
    EXPECT_EQ(prio[1], 3u); // back at its own priority once it gave
}

TEST(KernelMutex, WaiterTimingOutLeavesTheHolderTheHighestRemainingWaiter) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static SemaphoreHandle_t m;
        static TaskHandle_t low;
        m = xSemaphoreCreateMutex();
        // Builds the body of a waiting task. Name and time-out are captured by value, because the
        // task runs after this call has returned.
        auto waiter = [](const char* name, TickType_t timeout) {
            return [name, timeout] {
                BaseType_t got = xSemaphoreTake(m, timeout);
                out.push_back(
                    std::string(name) + (got ? " got it" : " timed out") + " at " +
                    std::to_string(xTaskGetTickCount()));
                // The task stays asleep after its report, so it takes no further part in the
                // priorities being sampled.
                vTaskDelay(portMAX_DELAY);
            };
        };
        // Main (10) outranks all the others, so its samples are taken on the tick it wakes. A task
        // it spawns starts only when Main delays, and the delays below therefore fix when each
        // wait begins.
        spawn("Main", 10, [waiter] {
            // Reads the current priority, including what is inherited, not the 3 that Low was
            // created with.
            auto sample = [] { out.push_back("low at " + std::to_string(uxTaskPriorityGet(low))); };
            low = spawn("Low", 3, [] {
                xSemaphoreTake(m, portMAX_DELAY);
                busy_until(100); // holds the mutex throughout
            });
            vTaskDelay(1); // tick 1: Low holds the mutex
            spawn("Medium", 6, waiter("medium", 10));
            vTaskDelay(1); // Medium waits from tick 1 to 11
            sample();
            spawn("High", 8, waiter("high", 3));
            // The sample falls at tick 4, while both are waiting, so Low is at 8. After High gives
            // up at tick 5, Low must fall to 6 for Medium, not straight to its own 3.
            vTaskDelay(2); // High waits from tick 2 to 5
            sample();
            vTaskDelay(3); // tick 7
            sample();
            vTaskDelay(5); // tick 12
            sample();
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "low at 6",
        "low at 8",
        "high timed out at 5",
        "low at 6",
        "medium timed out at 11",
        "low at 3"};
    EXPECT_EQ(out, expected);
}

TEST(KernelMutex, OnlyTheHolderGivesAndRecursionCounts) {
    static std::vector<BaseType_t> got;
    got.clear();
    // The second handle starts as a non-null dummy that is compared but not dereferenced, so a
    // final nullptr must have come from the query.
    static TaskHandle_t holder_after_two = nullptr,
                        holder_after_all = reinterpret_cast<TaskHandle_t>(1);
    static TaskHandle_t me = nullptr;
    auto r = run([] {
        static SemaphoreHandle_t plain, rec;
        plain = xSemaphoreCreateMutex();
        // The mutex lives in this buffer, which must stay valid as long as tasks use it. A heap
        // block does not end with the scope of this lambda as a plain local would.
        StaticSemaphore_t* buffer = new StaticSemaphore_t;
        rec = xSemaphoreCreateRecursiveMutexStatic(buffer);
        spawn("Main", 5, [] {
            me = xTaskGetCurrentTaskHandle();
            got.push_back(xSemaphoreGive(plain)); // not held
            xSemaphoreTake(plain, 0);
            // Other (6) runs to its end before Main goes on, so its three refusals enter the list
            // between Main's first give and its second. The order of the expected list depends on
            // this.
            spawn("Other", 6, [] {
                got.push_back(xSemaphoreGive(plain)); // held by Main
                // With no wait this take fails at once. A blocking one would let Main run on and
                // change the order of the results.
                got.push_back(xSemaphoreTake(plain, 0));
                got.push_back(xSemaphoreGiveRecursive(rec)); // not its holder
            });
            got.push_back(xSemaphoreGive(plain));

            got.push_back(xSemaphoreTakeRecursive(rec, 0));
            got.push_back(xSemaphoreTakeRecursive(rec, 0));
            got.push_back(xSemaphoreTakeRecursive(rec, 0));
            xSemaphoreGiveRecursive(rec);
            xSemaphoreGiveRecursive(rec);
            // Three takes and two gives leave the mutex held once, so Main is still its holder.
            // Only the third give releases it and clears the holder.
            holder_after_two = xSemaphoreGetMutexHolder(rec);
            xSemaphoreGiveRecursive(rec);
            holder_after_all = xSemaphoreGetMutexHolder(rec);
            finish();
        });
    });
    expect_ended(r);
    std::vector<BaseType_t> expected = {
        pdFALSE, pdFALSE, pdFALSE, pdFALSE, pdTRUE, pdTRUE, pdTRUE, pdTRUE};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(holder_after_two, me);
    EXPECT_EQ(holder_after_all, nullptr);
}

// A reset empties a mutex as it empties any queue: taken by nobody, so a take fails or waits
// until some task gives it; the former holder no longer holds it (it drops the priority it
// inherited through it and may end without giving it).
TEST(KernelMutex, ResetEmptiesItAndForgetsTheHolder) {
    auto r = run([] {
        static SemaphoreHandle_t m;
        static TaskHandle_t waiter;
        m = xSemaphoreCreateMutex();
        // The priorities 4, 5 and 8 set the sequence: Waiter blocks first, Holder then runs to its
        // end, and only after that does Main get to give the mutex.
        spawn("Main", 4, [] {
            spawn("Holder", 5, [] {
                xSemaphoreTake(m, 0);
                // Waiter preempts Holder at once and blocks on the mutex, which lifts Holder from
                // 5 to 8 before the next note.
                waiter = spawn("Waiter", 8, [] {
                    BaseType_t ok = xSemaphoreTake(m, portMAX_DELAY);
                    note(
                        "waiter took " + std::to_string(ok) + " holder " +
                        pcTaskGetName(xSemaphoreGetMutexHolder(m)));
                    xSemaphoreGive(m);
                });
                note("inherited " + std::to_string(uxTaskPriorityGet(nullptr)));
                // A semaphore handle is a queue handle, so the queue reset accepts it. The note
                // after this one expects Holder back at 5, no holder, and Waiter still blocked:
                // the reset does not hand the mutex on.
                note("reset " + std::to_string(xQueueReset(m)));
                note(
                    "priority " + std::to_string(uxTaskPriorityGet(nullptr)) + " count " +
                    std::to_string(uxSemaphoreGetCount(m)) + " holder " +
                    (xSemaphoreGetMutexHolder(m) ? "someone" : "none") + " take " +
                    std::to_string(xSemaphoreTake(m, 0)) + " waiter " +
                    (eTaskGetState(waiter) == eBlocked ? "blocked" : "not blocked"));
                // returns, so the task deletes itself: it holds no mutex any more
            });
            // Main never took the mutex, yet the give succeeds because nobody holds it after the
            // reset. Waiter (8) takes it and gives it back before this call returns, so its note
            // comes first and the final count is 1.
            note("main gives " + std::to_string(xSemaphoreGive(m)));
            note("count " + std::to_string(uxSemaphoreGetCount(m)));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(
        joined(),
        "inherited 8 reset 1 priority 5 count 0 holder none take 0 waiter blocked "
        "waiter took 1 holder Waiter main gives 1 count 1");
}

// ---- notifications ----------------------------------------------------------------------------

TEST(KernelNotify, ActionsOnEachIndex) {
    struct Case {
        const char* what;
        // Value of the index before the action; the query must return it as the previous value.
        uint32_t initial;
        bool pending; // a notification is already pending on the index
        eNotifyAction action;
        // Argument of the notification. The increment and no-action rows pass one that must be
        // ignored: 41 becomes 42 despite the 999.
        uint32_t value;
        BaseType_t result;
        // Value after the action. It equals the initial one when the notification is refused or
        // has no action.
        uint32_t after;
    };
    static const Case cases[] = {
        {"set bits", 0x1, false, eSetBits, 0x6, pdPASS, 0x7},
        {"increment", 41, false, eIncrement, 999, pdPASS, 42},
        {"overwrite pending", 5, true, eSetValueWithOverwrite, 9, pdPASS, 9},
        {"no overwrite, none pending", 5, false, eSetValueWithoutOverwrite, 9, pdPASS, 9},
        {"no overwrite, pending", 5, true, eSetValueWithoutOverwrite, 9, pdFAIL, 5},
        {"no action", 5, false, eNoAction, 9, pdPASS, 5},
    };
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            for (UBaseType_t index = 0; index < 3; ++index) {
                for (const Case& c : cases) {
                    // Removes what the previous row left, both the pending state and all 32 bits
                    // of the value, so that each row starts from the same point.
                    xTaskNotifyStateClearIndexed(self, index);
                    ulTaskNotifyValueClearIndexed(self, index, 0xFFFFFFFFu);
                    // This notification sets the initial value but also marks the index as
                    // pending. Rows that need it idle clear the state again, which leaves the
                    // value as it is.
                    xTaskNotifyIndexed(self, index, c.initial, eSetValueWithOverwrite);
                    if (!c.pending)
                        xTaskNotifyStateClearIndexed(self, index);
                    uint32_t previous = 0;
                    BaseType_t result =
                        xTaskNotifyAndQueryIndexed(self, index, c.value, c.action, &previous);
                    uint32_t value = 0;
                    // Reads the value without clearing bits and without waiting. It reports a
                    // pending notification in each row: even the refused one leaves the earlier
                    // notification pending. The wait also ends that pending state.
                    BaseType_t received = xTaskNotifyWaitIndexed(index, 0, 0, &value, 0);
                    char line[160];
                    snprintf(
                        line,
                        sizeof line,
                        "%lu %s: result %ld previous %lu value %lu pending %ld",
                        (unsigned long)index,
                        c.what,
                        (long)result,
                        (unsigned long)previous,
                        (unsigned long)value,
                        (long)received);
                    out.push_back(line);
                }
            }
            finish();
        });
    });
    expect_ended(r);
    ASSERT_EQ(out.size(), 3 * std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        const Case& c = cases[i % std::size(cases)];
        char line[160];
        snprintf(
            line,
            sizeof line,
            "%lu %s: result %ld previous %lu value %lu pending 1",
            (unsigned long)(i / std::size(cases)),
            c.what,
            (long)c.result,
            (unsigned long)c.initial,
            (unsigned long)c.after);
        EXPECT_EQ(out[i], line);
    }
}

TEST(KernelNotify, IndicesAreIndependentWaits) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static TaskHandle_t waiter;
        spawn("Main", 5, [] {
            waiter = spawn("Waiter", 6, [] {
                uint32_t v = 0;
                // Waits on index 1 only. The mask of all ones clears the value on the way out,
                // after it has been copied to v, so v is 5 while the stored value becomes 0.
                BaseType_t got = xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &v, portMAX_DELAY);
                out.push_back(
                    "index 1 woke with " + std::to_string(v) + " got " + std::to_string(got));
                // what arrived on index 0 and 2 meanwhile is still there
                out.push_back(
                    "index 0 take " + std::to_string(ulTaskNotifyTakeIndexed(0, pdFALSE, 0)));
                // The take before this one used pdFALSE and only counted down, from 3 to 2. This
                // one returns the 2 and sets the value to 0, so the third take finds nothing.
                out.push_back(
                    "index 0 take " + std::to_string(ulTaskNotifyTakeIndexed(0, pdTRUE, 0)));
                out.push_back(
                    "index 0 take " + std::to_string(ulTaskNotifyTakeIndexed(0, pdTRUE, 0)));
                uint32_t v2 = 0;
                xTaskNotifyWaitIndexed(2, 0, 0, &v2, 0);
                out.push_back("index 2 value " + std::to_string(v2));
                // With a mask of 0 the call clears no bits and just returns the value; the null
                // handle means the calling task.
                out.push_back(
                    "index 1 value after clear " +
                    std::to_string(ulTaskNotifyValueClearIndexed(nullptr, 1, 0)));
                finish();
            });
            // Three gives raise the value of index 0 to 3. Waiter (6) would preempt Main at the
            // first of them if its wait on index 1 reacted to other indices.
            xTaskNotifyGive(waiter); // index 0: the waiter does not wake
            xTaskNotifyGive(waiter);
            xTaskNotifyGive(waiter);
            xTaskNotifyIndexed(waiter, 2, 0x20, eSetBits);
            out.push_back(
                std::string("waiter ") +
                (eTaskGetState(waiter) == eBlocked ? "still blocked" : "woke"));
            // This is the index Waiter is blocked on, so it runs at once and finishes the test;
            // Main has nothing left to do.
            xTaskNotifyIndexed(waiter, 1, 0x5, eSetBits);
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "waiter still blocked",
        "index 1 woke with 5 got 1",
        "index 0 take 3",
        "index 0 take 2",
        "index 0 take 0",
        "index 2 value 32",
        "index 1 value after clear 0"};
    EXPECT_EQ(out, expected);
}

TEST(KernelNotify, WaitClearsOnEntryAndTimesOut) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            xTaskNotifyIndexed(self, 1, 0xF0, eSetValueWithOverwrite);
            // If the state were left pending, the wait below would return at once without clearing
            // bits on entry.
            xTaskNotifyStateClearIndexed(self, 1); // value 0xF0 stays, nothing pending
            uint32_t v = 0;
            TickType_t t0 = xTaskGetTickCount();
            // The entry mask removes 0x30 from 0xF0, which leaves 0xC0 = 192. The value is stored
            // in v even though the wait times out after 4 ticks and returns 0.
            BaseType_t got = xTaskNotifyWaitIndexed(1, 0x30, 0, &v, 4);
            out.push_back(
                "got " + std::to_string(got) + " value " + std::to_string(v) + " after " +
                std::to_string(xTaskGetTickCount() - t0));
            t0 = xTaskGetTickCount();
            // Index 2 has received nothing, so the take waits its full 3 ticks and returns 0.
            uint32_t taken = ulTaskNotifyTakeIndexed(2, pdTRUE, 3);
            out.push_back(
                "take " + std::to_string(taken) + " after " +
                std::to_string(xTaskGetTickCount() - t0));
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {"got 0 value 192 after 4", "take 0 after 3"};
    EXPECT_EQ(out, expected);
}

TEST(KernelNotify, FromInterruptWithTheWokenFlag) {
    // A separate flag for each task: with a shared one, the higher task would hide whether
    // notifying the lower task had asked for a switch.
    static BaseType_t woken_higher = pdFALSE, woken_lower = pdFALSE;
    auto r = run([] {
        static TaskHandle_t higher, lower;
        spawn("Main", 5, [] {
            higher = spawn("Higher", 7, [] {
                ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
                note("higher");
            });
            lower = spawn("Lower", 3, [] {
                ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY);
                note("lower");
                finish();
            });
            // Higher is already waiting, since it outranks Main, but Lower (3) needs Main to sleep
            // before it can reach its own wait.
            vTaskDelay(1);
            interrupt([] {
                // Lower is notified first but ranks below the interrupted Main (5), so its flag
                // stays pdFALSE. Higher (7) ranks above Main and sets the flag used for the yield.
                vTaskNotifyGiveIndexedFromISR(lower, 1, &woken_lower);
                xTaskNotifyIndexedFromISR(higher, 1, 1, eSetBits, &woken_higher);
                portYIELD_FROM_ISR(woken_higher);
            });
            note("main");
            // Main has to block here, or Lower, though ready since the interrupt, would not get to
            // run and end the test.
            vTaskDelay(1);
        });
    });
    expect_ended(r);
    EXPECT_EQ(woken_lower, pdFALSE);
    EXPECT_EQ(woken_higher, pdTRUE);
    EXPECT_EQ(joined(), "higher main lower");
}

} // namespace
