// The kernel under the core's own start-up: its two tasks, the tick from the hardware layer's
// SysTick handler at the configured clock, and the idle sleep.
#include <vela_test.h>

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KernelOnCoreBoot, IdleAndTimerTasksAndAMillisecondTick) {
    std::string idle, timers;
    UBaseType_t idle_priority = 99, timers_priority = 99;
    TickType_t ticks = 0;
    sim::Time elapsed = 0;
    auto r = vela_test::boot_with_body([&] {
        TaskHandle_t i = xTaskGetIdleTaskHandle();
        TaskHandle_t t = xTimerGetTimerDaemonTaskHandle();
        idle = pcTaskGetName(i);
        timers = pcTaskGetName(t);
        idle_priority = uxTaskPriorityGet(i);
        timers_priority = uxTaskPriorityGet(t);
        vTaskDelay(1);
        TickType_t t0 = xTaskGetTickCount();
        sim::Time s0 = sim::now();
        vTaskDelay(250); // everything else idles: the processor sleeps between ticks
        ticks = xTaskGetTickCount() - t0;
        elapsed = sim::now() - s0;
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(idle, "(-_-)");
    EXPECT_EQ(idle_priority, 0u);
    EXPECT_EQ(timers, "TimersSrv");
    EXPECT_EQ(timers_priority, 2u);
    EXPECT_EQ(ticks, 250u);
    // 250 ticks of 1 ms, give or take the part of a tick the delay started in
    EXPECT_GE(elapsed, 249 * sim::kMs);
    EXPECT_LE(elapsed, 251 * sim::kMs);
}

} // namespace
