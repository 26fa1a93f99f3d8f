/*
 * Wraps FreeRTOS software timers whose kernel storage sits inside the object handed to the caller.
 * Allocation creates a dormant kernel timer with that object as its id; start and stop send
 * commands to the timer thread. On expiry one shared callback turns the id back into the object
 * and calls the stored function with its context.
 */
#include <core/timer.h>

#include <core/check.h>
#include <core/kernel.h>

#include <FreeRTOS.h>
#include <timers.h>

#include <stdlib.h>

struct VelaTimer {
    StaticTimer_t container;
    VelaTimerCallback cb_func;
    void* cb_context;
};

namespace {

// The cast holds because FreeRTOS uses the address of the static buffer as the handle, which
// vela_timer_alloc checks.
TimerHandle_t handle(VelaTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(&timer->container);
}

// Runs on the timer thread; the kernel timer's id is its VelaTimer.
void timer_callback(TimerHandle_t kernel_timer) {
    VelaTimer* timer = static_cast<VelaTimer*>(pvTimerGetTimerID(kernel_timer));
    vela_check(timer);
    timer->cb_func(timer->cb_context);
}

} // namespace

VelaTimer* vela_timer_alloc(VelaTimerCallback callback, VelaTimerType type, void* context) {
    vela_check(!vela_kernel_is_irq_or_masked());
    vela_check(callback);
    VelaTimer* timer = static_cast<VelaTimer*>(calloc(1, sizeof(VelaTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period given here is only a placeholder, since FreeRTOS does not accept zero;
    // vela_timer_start sets the real one.
    TimerHandle_t created = xTimerCreateStatic(
        NULL,
        portMAX_DELAY,
        type == VelaTimerTypePeriodic ? pdTRUE : pdFALSE,
        timer,
        timer_callback,
        &timer->container);
    vela_check(created == handle(timer));
    return timer;
}

VelaStatus vela_timer_start(VelaTimer* timer, uint32_t ticks) {
    vela_check(!vela_kernel_is_irq_or_masked());
    vela_check(timer);
    vela_check(ticks != VelaWaitForever);
    // Changing the period also starts a stopped timer and restarts a running one from now.
    if (xTimerChangePeriod(handle(timer), ticks, portMAX_DELAY) == pdPASS)
        return VelaStatusOk;
    return VelaStatusErrorResource;
}

VelaStatus vela_timer_stop(VelaTimer* timer) {
    vela_check(!vela_kernel_is_irq_or_masked());
    vela_check(timer);
    vela_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
    return VelaStatusOk;
}
