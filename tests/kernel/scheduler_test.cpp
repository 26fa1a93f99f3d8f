// Scheduling: the kernel's own tasks, preemption, round robin, delays, suspension, deletion,
// scheduler suspension, notifications, task-local storage, the stack high-water mark, look-up by
// name and the INCLUDE_ switches of the optional calls.
#include "kernel_test_util.h"

#include <gtest/gtest.h>

using namespace ktest;

namespace {

void expect_ended(const sim::BootResult& r) {
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(r.message, "scheduler ended");
}

TEST(KernelScheduler, StartsIdleAndTimerTasksAndEndsCleanly) {
    BaseType_t before = -1;
    BaseType_t during = -1;
    auto r = run([&] {
        before = xTaskGetSchedulerState();
        spawn("Main", 5, [&] {
            during = xTaskGetSchedulerState();
            TaskHandle_t idle = xTaskGetIdleTaskHandle();
            TaskHandle_t timers = xTimerGetTimerDaemonTaskHandle();
            note(pcTaskGetName(idle) + std::string("/") + std::to_string(uxTaskPriorityGet(idle)));
            note(
                pcTaskGetName(timers) + std::string("/") +
                std::to_string(uxTaskPriorityGet(timers)));
            note(std::to_string(uxTaskGetNumberOfTasks()));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(before, taskSCHEDULER_NOT_STARTED);
    EXPECT_EQ(during, taskSCHEDULER_RUNNING);
    EXPECT_EQ(joined(), "(-_-)/0 TimersSrv/2 3");
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
}

TEST(KernelScheduler, HigherPriorityPreemptsAtOnceLowerWaits) {
    auto r = run([] {
        spawn("Mid", 5, [] {
            note("mid start");
            spawn("Low", 3, [] {
                note("low runs");
                finish();
            });
            note("mid after creating low");
            spawn("High", 7, [] { note("high runs"); });
            note("mid after creating high");
            vTaskDelay(1);
        });
    });
    expect_ended(r);
    EXPECT_EQ(
        joined(), "mid start mid after creating low high runs mid after creating high low runs");
}

TEST(KernelScheduler, PriorityChangesTakeEffectImmediately) {
    auto r = run([] {
        static TaskHandle_t other;
        spawn("A", 5, [] {
            other = spawn("B", 4, [] {
                note("b runs");
                vTaskPrioritySet(nullptr, 3); // below A again: A continues at once
                note("b after lowering");
                finish();
            });
            note("a raises b");
            vTaskPrioritySet(other, 6);
            note("a continues at " + std::to_string(uxTaskPriorityGet(other)));
            vTaskDelay(1);
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "a raises b b runs a continues at 3 b after lowering");
}

TEST(KernelScheduler, EqualPrioritiesTakeTurnsAtEveryTick) {
    // Two busy tasks at the same priority, neither blocking: the one that runs changes at every
    // tick boundary.
    static std::vector<std::pair<char, TickType_t>> runs;
    runs.clear();
    auto r = run([] {
        auto busy = [](char who) {
            return [who] {
                while (xTaskGetTickCount() < 6) {
                    TickType_t now = xTaskGetTickCount();
                    if (runs.empty() || runs.back().second != now || runs.back().first != who) {
                        runs.emplace_back(who, now);
                    }
                    sim::consume(100 * sim::kUs);
                }
                if (who == 'B')
                    finish();
                vTaskDelay(portMAX_DELAY);
            };
        };
        spawn("A", 4, busy('A'));
        spawn("B", 4, busy('B'));
    });
    expect_ended(r);
    std::string seq;
    for (auto& [who, tick] : runs)
        seq += std::string(1, who) + std::to_string(tick) + " ";
    EXPECT_EQ(seq, "A0 B1 A2 B3 A4 B5 ");
}

TEST(KernelScheduler, YieldGoesToAnEqualNeverToALowerPriority) {
    auto r = run([] {
        // At the product's clock and from a tick edge, so that no time slice falls between A's
        // start and its first yield: at the 4 MHz reset clock, painting the two new tasks'
        // stacks alone takes over half a tick.
        at_product_clock();
        spawn("A", 4, [] {
            vTaskDelay(1);
            spawn("B", 4, [] {
                note("b");
                taskYIELD();
                note("b again");
                finish();
            });
            spawn("Low", 2, [] { note("low"); });
            note("a");
            taskYIELD();
            note("a again");
            taskYIELD();
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "a b a again b again");
}

TEST(KernelScheduler, DelaysAreCountedInTicksOfOneMillisecond) {
    static TickType_t woke[3];
    static sim::Time slept[3];
    auto r = run([] {
        spawn("Main", 5, [] {
            const TickType_t delays[3] = {1, 5, 100};
            for (int i = 0; i < 3; ++i) {
                TickType_t start = xTaskGetTickCount();
                sim::Time t0 = sim::now();
                vTaskDelay(delays[i]);
                woke[i] = xTaskGetTickCount() - start;
                slept[i] = sim::now() - t0;
            }
            finish();
        });
    });
    expect_ended(r);
    const TickType_t delays[3] = {1, 5, 100};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("delay " + std::to_string(delays[i]));
        EXPECT_EQ(woke[i], delays[i]);
        // wakes at the tick boundary: between delay-1 and delay milliseconds after the call, plus
        // the kernel's work of the wake-up (at the reset clock)
        EXPECT_LE(slept[i], delays[i] * sim::kMs + 300 * sim::kUs);
        EXPECT_GT(slept[i], (delays[i] - 1) * sim::kMs);
    }
}

TEST(KernelScheduler, DelayUntilKeepsAFixedPeriodAndReportsAMissedOne) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Periodic", 5, [] {
            vTaskDelay(1); // start on a tick boundary
            TickType_t last = xTaskGetTickCount();
            const TickType_t t0 = last;
            for (int i = 0; i < 3; ++i) {
                busy_until(last + 3); // 3 ticks of work each period
                BaseType_t slept = xTaskDelayUntil(&last, 10);
                out.push_back(std::to_string(xTaskGetTickCount() - t0) + (slept ? "" : "!"));
            }
            busy_until(last + 15); // overruns the next period
            BaseType_t slept = xTaskDelayUntil(&last, 10);
            out.push_back(
                std::to_string(xTaskGetTickCount() - t0) + (slept ? "" : "!") + " next " +
                std::to_string(last - t0));
            finish();
        });
    });
    expect_ended(r);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "10");
    EXPECT_EQ(out[1], "20");
    EXPECT_EQ(out[2], "30");
    EXPECT_EQ(out[3], "45! next 40");
}

TEST(KernelScheduler, SuspendResumeAndStates) {
    static std::vector<std::string> states;
    states.clear();
    auto r = run([] {
        spawn("Main", 6, [] {
            auto name = [](eTaskState s) {
                switch (s) {
                case eRunning:
                    return "running";
                case eReady:
                    return "ready";
                case eBlocked:
                    return "blocked";
                case eSuspended:
                    return "suspended";
                case eDeleted:
                    return "deleted";
                default:
                    return "invalid";
                }
            };
            // static, so that its state can still be asked for once it is deleted
            static StaticTask_t tcb;
            static StackType_t stack[256];
            TaskHandle_t ready = xTaskCreateStatic(
                [](void*) {
                    note("ready ran");
                    vTaskDelay(portMAX_DELAY);
                },
                "Ready",
                256,
                nullptr,
                4,
                stack,
                &tcb);
            TaskHandle_t sleeper = spawn("Sleeper", 5, [] {
                vTaskDelay(50);
                note("sleeper woke at " + std::to_string(xTaskGetTickCount()));
                vTaskDelay(portMAX_DELAY);
            });
            states.push_back(name(eTaskGetState(xTaskGetCurrentTaskHandle())));
            states.push_back(name(eTaskGetState(ready)));
            vTaskDelay(2); // Sleeper blocks for 50, Ready runs and waits for ever
            states.push_back(name(eTaskGetState(sleeper)));
            states.push_back(name(eTaskGetState(ready)));
            vTaskSuspend(sleeper);
            states.push_back(name(eTaskGetState(sleeper)));
            vTaskDelay(100);      // its delay would have ended meanwhile
            vTaskResume(sleeper); // resumes as if the delay had ended: runs once Main blocks
            note("main resumed sleeper");
            vTaskDelay(1);
            vTaskDelete(ready);
            states.push_back(name(eTaskGetState(ready)));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "ready ran main resumed sleeper sleeper woke at 102");
    std::string s;
    for (auto& x : states)
        s += x + " ";
    EXPECT_EQ(s, "running ready blocked blocked suspended deleted ");
}

TEST(KernelScheduler, ResumeFromInterruptAsksForASwitchOnlyForAHigherTask) {
    static BaseType_t yield_high = -1;
    static BaseType_t yield_low = -1;
    auto r = run([] {
        static TaskHandle_t high;
        static TaskHandle_t low;
        spawn("Main", 5, [] {
            high = spawn("High", 7, [] {
                vTaskSuspend(nullptr);
                note("high resumed");
            });
            low = spawn("Low", 3, [] {
                vTaskSuspend(nullptr);
                note("low resumed");
                finish();
            });
            vTaskDelay(1); // Low suspends itself
            interrupt([] {
                yield_low = xTaskResumeFromISR(low);
                yield_high = xTaskResumeFromISR(high);
                note("isr done");
                portYIELD_FROM_ISR(yield_high);
            });
            note("main continues");
            vTaskDelay(1);
        });
    });
    expect_ended(r);
    EXPECT_EQ(yield_low, pdFALSE);
    EXPECT_EQ(yield_high, pdTRUE);
    EXPECT_EQ(joined(), "isr done high resumed main continues low resumed");
}

TEST(KernelScheduler, SelfDeletedTasksAreReclaimedByIdle) {
    auto r = run([] {
        spawn("Main", 5, [] {
            UBaseType_t before = uxTaskGetNumberOfTasks();
            for (int i = 0; i < 3; ++i)
                spawn("Short", 6, [] { note("short"); });
            // each ran and deleted itself; their memory goes back once idle runs
            note(std::to_string(uxTaskGetNumberOfTasks() - before));
            vTaskDelay(2);
            note(std::to_string(uxTaskGetNumberOfTasks() - before));
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "short short short 3 0");
}

TEST(KernelScheduler, SuspendedSchedulerDefersSwitchesAndTicks) {
    static BaseType_t switched = -1;
    static TickType_t during = 0, after = 0, start = 0, sleeper_at = 0;
    auto r = run([] {
        static TaskHandle_t high;
        spawn("Main", 5, [] {
            high = spawn("High", 7, [] {
                for (;;) {
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                    note("high at " + std::to_string(xTaskGetTickCount()));
                }
            });
            spawn("Sleeper", 6, [] {
                vTaskDelay(2);
                note("sleeper at " + std::to_string(xTaskGetTickCount()));
                sleeper_at = xTaskGetTickCount();
                vTaskDelay(portMAX_DELAY);
            });
            TickType_t t0 = xTaskGetTickCount();
            start = t0;
            vTaskSuspendAll();
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
            xTaskNotifyGive(high); // readies High, but nothing switches yet
            note("main still running");
            for (int i = 0; i < 51; ++i)
                sim::consume(100 * sim::kUs); // ticks keep coming
            during = xTaskGetTickCount() - t0;
            switched = xTaskResumeAll();
            after = xTaskGetTickCount() - t0;
            note("main after resume");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(during, 0u);
    // 5.1 ms of consume, and the kernel's own work while suspended may cross one more tick
    EXPECT_GE(after, 5u);
    EXPECT_LE(after, 6u);
    EXPECT_EQ(switched, pdTRUE);
    // The ticks held while suspended are counted before High runs, and the Sleeper wakes on the
    // same tick; Main reads the count after both, which a tick edge may have passed meanwhile.
    EXPECT_GE(start + after, sleeper_at);
    EXPECT_LE(start + after, sleeper_at + 1);
    EXPECT_GE(sleeper_at - start, 5u);
    const std::string at = std::to_string(sleeper_at);
    EXPECT_EQ(
        joined(), "main still running high at " + at + " sleeper at " + at + " main after resume");
}

// The idle task suspends the scheduler, then goes to sleep with interrupts masked. An interrupt
// that readies a task in between leaves it on the pending list, and only the kernel's answer to
// the sleep's question keeps the processor from sleeping until the next tick with a task ready.
// The interrupt is swept over every few nanoseconds of the first 20 us after the waiter blocks,
// the idle task's path to its sleep included.
TEST(KernelScheduler, AnInterruptOnTheIdleTasksWayToSleepWakesItsTaskAtOnce) {
    static SemaphoreHandle_t sem;
    static sim::Time given = 0, worst = 0;
    static int turns = 0;
    auto r = run([] {
        at_product_clock();
        sem = xSemaphoreCreateBinary();
        spawn("Waiter", 5, [] {
            for (sim::Time offset = 0; offset < 20 * sim::kUs; offset += 5) {
                vTaskDelay(1); // from a tick edge: the next tick is a whole period away
                interrupt_after(offset, [] {
                    given = sim::now();
                    BaseType_t woken = pdFALSE;
                    xSemaphoreGiveFromISR(sem, &woken);
                    portYIELD_FROM_ISR(woken);
                });
                xSemaphoreTake(sem, portMAX_DELAY);
                worst = std::max(worst, sim::now() - given);
                turns++;
            }
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(turns, 4000);
    // The wake is kernel work of a few microseconds at 160 MHz; a sleep through to the next
    // tick would take up to the 1 ms tick period.
    EXPECT_LT(worst, 100 * sim::kUs);
}

TEST(KernelScheduler, CriticalSectionsNestAndMaskTheKernelsInterrupts) {
    static std::vector<uint32_t> basepri;
    basepri.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            taskENTER_CRITICAL();
            basepri.push_back(__get_BASEPRI());
            taskENTER_CRITICAL();
            basepri.push_back(ulPortGetCriticalNesting());
            interrupt([] { note("isr"); }); // masked: stays pending
            note("inside");
            taskEXIT_CRITICAL();
            basepri.push_back(__get_BASEPRI());
            note("still inside");
            taskEXIT_CRITICAL(); // the pending line is taken here
            basepri.push_back(__get_BASEPRI());
            note("outside");
            UBaseType_t m = taskENTER_CRITICAL_FROM_ISR();
            basepri.push_back(__get_BASEPRI());
            taskEXIT_CRITICAL_FROM_ISR(m);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "inside still inside isr outside");
    ASSERT_EQ(basepri.size(), 5u);
    EXPECT_EQ(basepri[0], static_cast<uint32_t>(configMAX_SYSCALL_INTERRUPT_PRIORITY));
    EXPECT_EQ(basepri[1], 2u);
    EXPECT_EQ(basepri[2], static_cast<uint32_t>(configMAX_SYSCALL_INTERRUPT_PRIORITY));
    EXPECT_EQ(basepri[3], 0u);
    EXPECT_EQ(basepri[4], static_cast<uint32_t>(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}

TEST(KernelScheduler, SwitchToAWokenTaskWaitsForTheEndOfTheCriticalSection) {
    auto r = run([] {
        static TaskHandle_t high;
        spawn("Main", 5, [] {
            high = spawn("High", 7, [] {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                note("high");
            });
            taskENTER_CRITICAL();
            xTaskNotifyGive(high);
            note("still in the critical section");
            taskEXIT_CRITICAL();
            note("main");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "still in the critical section high main");
}

__attribute__((noinline)) void use_stack() {
    volatile uint8_t big[32 * 1024];
    for (size_t i = 0; i < sizeof big; i += 512)
        big[i] = 1;
}

TEST(KernelScheduler, StackHighWaterMarkIsTheHostStacksUntouchedPart) {
    static UBaseType_t shallow = 0, deep = 0;
    auto r = run([] {
        spawn("Main", 5, [] {
            shallow = uxTaskGetStackHighWaterMark(nullptr);
            use_stack();
            deep = uxTaskGetStackHighWaterMark(nullptr);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_GT(shallow, 0u);
    // 32 KiB more stack used is about 8192 words less left
    EXPECT_GE(shallow - deep, 8000u) << shallow << " " << deep;
    EXPECT_LT(shallow - deep, 8192u + 1024u) << shallow << " " << deep;
}

int a0, a1, b1;

TEST(KernelScheduler, ThreadLocalSlotsArePerTask) {
    static void* seen[2][2];
    auto r = run([] {
        spawn("A", 5, [] {
            vTaskSetThreadLocalStoragePointer(nullptr, 0, &a0);
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &a1);
            TaskHandle_t b = spawn("B", 6, [] {
                vTaskSetThreadLocalStoragePointer(nullptr, 1, &b1);
                vTaskDelay(portMAX_DELAY);
            });
            for (int i = 0; i < 2; ++i) {
                seen[0][i] = pvTaskGetThreadLocalStoragePointer(nullptr, i);
                seen[1][i] = pvTaskGetThreadLocalStoragePointer(b, i);
            }
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(seen[0][0], static_cast<void*>(&a0));
    EXPECT_EQ(seen[0][1], static_cast<void*>(&a1));
    EXPECT_EQ(seen[1][0], nullptr);
    EXPECT_EQ(seen[1][1], static_cast<void*>(&b1));
}

// xTaskGetHandle finds a task by name in whatever state it is; a name that no task has, or one
// whose task is gone, gives null.
TEST(KernelScheduler, TaskHandleByName) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        spawn("Main", 5, [] {
            TaskHandle_t sleeper = spawn("Sleeper", 6, [] { vTaskDelay(100); });
            TaskHandle_t parked = spawn("Parked", 6, [] { vTaskSuspend(nullptr); });
            spawn("Gone", 6, [] {}); // ran and deleted itself
            vTaskDelay(2);           // a whole tick for the idle task to reclaim it
            TaskHandle_t ready = spawn("Ready", 3, [] {}); // below Main: not run yet
            struct Expect {
                const char* name;
                TaskHandle_t handle;
            };
            const Expect expected[] = {
                {"Main", xTaskGetCurrentTaskHandle()},
                {"Sleeper", sleeper},
                {"Parked", parked},
                {"Ready", ready},
                {"TimersSrv", xTimerGetTimerDaemonTaskHandle()},
                {"(-_-)", xTaskGetIdleTaskHandle()},
                {"Gone", nullptr},
                {"Nobody", nullptr},
                {"Mai", nullptr},
            };
            for (const Expect& e : expected) {
                out.push_back(
                    std::string(e.name) + (xTaskGetHandle(e.name) == e.handle ? " ok" : " wrong"));
            }
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> want = {
        "Main ok",
        "Sleeper ok",
        "Parked ok",
        "Ready ok",
        "TimersSrv ok",
        "(-_-) ok",
        "Gone ok",
        "Nobody ok",
        "Mai ok"};
    EXPECT_EQ(out, want);
}

// Code written for FreeRTOS tests these switches before it calls the optional functions; each
// implemented one reads 1 (the function beside it must exist, or this does not link).
TEST(KernelConfig, IncludeSwitchesOfTheImplementedCalls) {
    struct Switch {
        const char* name;
        int value;
        const void* function;
    };
#define VELA_SWITCH(name, function)                                                                \
    Switch {                                                                                       \
#name, name, reinterpret_cast < const void*>(&function)                                    \
    }
    const Switch switches[] = {
        VELA_SWITCH(INCLUDE_vTaskPrioritySet, vTaskPrioritySet),
        VELA_SWITCH(INCLUDE_uxTaskPriorityGet, uxTaskPriorityGet),
        VELA_SWITCH(INCLUDE_vTaskDelete, vTaskDelete),
        VELA_SWITCH(INCLUDE_vTaskSuspend, vTaskSuspend),
        VELA_SWITCH(INCLUDE_xTaskDelayUntil, xTaskDelayUntil),
        VELA_SWITCH(INCLUDE_vTaskDelay, vTaskDelay),
        VELA_SWITCH(INCLUDE_xTaskGetSchedulerState, xTaskGetSchedulerState),
        VELA_SWITCH(INCLUDE_xTaskGetCurrentTaskHandle, xTaskGetCurrentTaskHandle),
        VELA_SWITCH(INCLUDE_uxTaskGetStackHighWaterMark, uxTaskGetStackHighWaterMark),
        VELA_SWITCH(INCLUDE_uxTaskGetStackHighWaterMark2, uxTaskGetStackHighWaterMark2),
        VELA_SWITCH(INCLUDE_xTaskGetIdleTaskHandle, xTaskGetIdleTaskHandle),
        VELA_SWITCH(INCLUDE_eTaskGetState, eTaskGetState),
        VELA_SWITCH(INCLUDE_xTimerPendFunctionCall, xTimerPendFunctionCall),
        VELA_SWITCH(INCLUDE_xSemaphoreGetMutexHolder, xQueueGetMutexHolder),
        VELA_SWITCH(INCLUDE_xQueueGetMutexHolder, xQueueGetMutexHolder),
        VELA_SWITCH(INCLUDE_xTaskResumeFromISR, xTaskResumeFromISR),
        VELA_SWITCH(INCLUDE_xTaskAbortDelay, xTaskAbortDelay),
        VELA_SWITCH(INCLUDE_xTaskGetHandle, xTaskGetHandle),
        VELA_SWITCH(INCLUDE_xEventGroupSetBitFromISR, xEventGroupSetBitsFromISR),
        VELA_SWITCH(INCLUDE_xTimerGetTimerDaemonTaskHandle, xTimerGetTimerDaemonTaskHandle),
    };
#undef VELA_SWITCH
    for (const Switch& s : switches) {
        EXPECT_EQ(s.value, 1) << s.name;
        EXPECT_NE(s.function, nullptr) << s.name;
    }
    // vTaskDelayUntil is the macro form of xTaskDelayUntil
    EXPECT_EQ(INCLUDE_vTaskDelayUntil, 1);
    // not implemented: present, so that a test of it reads 0 without a warning
    EXPECT_EQ(INCLUDE_vTaskCleanUpResources, 0);
}

} // namespace
