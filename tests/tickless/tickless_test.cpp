// Tickless idle against ticking: the same firmware runs once with the idle task sleeping through
// ticks that wake nothing (cpu.tickless_idle=1) and once taking every tick (=0, the default), in
// two forked boots (one boot per process). Every point where the firmware reads the tick count
// (after each delay, in an interrupt handler between ticks, after a wake from it) must show the
// same count, at a device time that differs only by the skipped handlers' work. The delays
// themselves are checked against what vTaskDelay(n) means: the task runs again n ticks later.
#include <vela_test.h>
#include <vela_test_child.h>

#include <vela_hal_interrupt.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>
#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kLptim1Irq = 67; // a line no model drives

struct Point {
    char label[16];
    sim::Time time;
    TickType_t tick;
};

struct Trace {
    bool ok = false;
    unsigned count = 0;
    Point points[32];
    uint64_t handlers = 0; // exception entries over the whole run
};

Trace g_trace;
TaskHandle_t g_task = nullptr;

void mark(const char* label, TickType_t tick) {
    if (g_trace.count >= 32)
        return;
    Point& p = g_trace.points[g_trace.count++];
    std::strncpy(p.label, label, sizeof p.label - 1);
    p.time = sim::now();
    p.tick = tick;
}

void isr(void*) {
    mark("isr", xTaskGetTickCountFromISR());
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveFromISR(g_task, &woken);
    portYIELD_FROM_ISR(woken);
}

// An interrupt `dt` after now, from a hardware event (not aligned to the tick).
void interrupt_in(sim::Time dt) {
    sim::after(dt, [] { sim::irq_pend(kLptim1Irq); });
}

void body() {
    g_task = xTaskGetCurrentTaskHandle();
    vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, isr, nullptr);
    mark("start", xTaskGetTickCount());
    for (TickType_t d : {1u, 7u, 250u, 2u}) {
        vTaskDelay(d);
        mark("delay", xTaskGetTickCount());
    }
    // woken from an interrupt 3.3 ms on, between two ticks
    interrupt_in(3300 * sim::kUs);
    (void)ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    mark("woken", xTaskGetTickCount());
    // an interrupt during a timed wait that it does not end in time: the wait times out later
    interrupt_in(40 * sim::kMs + 123);
    (void)ulTaskNotifyTake(pdTRUE, 100);
    mark("notified", xTaskGetTickCount());
    vTaskDelay(500);
    mark("delay", xTaskGetTickCount());
    TickType_t before = xTaskGetTickCount();
    vTaskDelayUntil(&before, 1000);
    mark("until", xTaskGetTickCount());
}

Trace run(bool tickless) {
    return vela_test::in_child_value<Trace>([tickless] {
        vela_test::Options options;
        options.boot.settings["cpu.tickless_idle"] = tickless ? "1" : "0";
        vela_test::Result r = vela_test::boot_with_body(body, options);
        g_trace.ok = r.body_returned;
        g_trace.handlers = sim::cpu_handlers_taken();
        return g_trace;
    });
}

TEST(Tickless, TickCountAndDelaysReadAsWithATickEveryPeriod) {
    Trace ticking = run(false);
    Trace tickless = run(true);
    ASSERT_TRUE(ticking.ok);
    ASSERT_TRUE(tickless.ok);
    ASSERT_EQ(tickless.count, ticking.count);
    for (unsigned i = 0; i < ticking.count; ++i) {
        const Point& a = ticking.points[i];
        const Point& b = tickless.points[i];
        EXPECT_STREQ(b.label, a.label) << "point " << i;
        // the skipped handlers' work costs time only when ticking (well under a tick)
        const sim::Time gap = b.time > a.time ? b.time - a.time : a.time - b.time;
        EXPECT_LT(gap, 100 * sim::kUs) << "point " << i << " (" << a.label << ")";
        EXPECT_EQ(b.tick, a.tick) << "point " << i << " (" << a.label << ")";
    }
    // the ticks that woke nothing were not taken as interrupts
    EXPECT_LT(tickless.handlers + 1500, ticking.handlers)
        << tickless.handlers << " exception entries against " << ticking.handlers;

    // what the delays mean, from the ticking run: n ticks later, 1 ms each at 1000 Hz
    const Point* p = ticking.points;
    const TickType_t delays[] = {1, 7, 250, 2};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i + 1].tick - p[i].tick, delays[i]) << "delay " << i;
    }
    EXPECT_NEAR(double(p[4].time - p[1].time), double(259 * sim::kMs), double(20 * sim::kUs));
    // the interrupt 3.3 ms after the last delay: 3 ticks on, and the task runs right after it
    EXPECT_STREQ(p[5].label, "isr");
    EXPECT_EQ(p[5].tick - p[4].tick, 3u);
    EXPECT_STREQ(p[6].label, "woken");
    EXPECT_EQ(p[6].tick, p[5].tick);
    // the second interrupt notifies the waiting task 40 ms on, well inside its 100-tick wait
    EXPECT_STREQ(p[7].label, "isr");
    EXPECT_EQ(p[7].tick - p[6].tick, 40u);
    EXPECT_EQ(p[8].tick, p[7].tick);
    EXPECT_EQ(p[9].tick - p[8].tick, 500u);
    EXPECT_EQ(p[10].tick - p[9].tick, 1000u);
}

} // namespace
