/*
 * Keeps a start count and a length in cycles, and measures elapsed time by subtraction.
 */
#include "precise_timer.h"

#include <core/check.h>
#include <vela_hal_cpu.h>

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    uint32_t per_us = vela_hal_cpu_get_cycles_per_us();
    vela_check(per_us != 0 && timeout_us < 0xFFFFFFFFu / per_us);
    PreciseTimer timer;
    timer.data[TimerDataIdxStart] = vela_hal_cpu_get_cycle_count();
    timer.data[TimerDataIdxValue] = timeout_us * per_us;
    return timer;
}

bool precise_timer_is_expired(const PreciseTimer* timer) {
    vela_check(timer);
    // A start of 0xFFFFFFF0 and a count of 0x10 differ by 32 cycles, despite the wrap.
    return vela_hal_cpu_get_cycle_count() - timer->data[TimerDataIdxStart] >=
           timer->data[TimerDataIdxValue];
}

bool precise_timer_wait_for(
    const PreciseTimer* timer, TimerConditionCallback condition_cb, void* context) {
    vela_check(timer && condition_cb);
    for (;;) {
        // The condition is sampled before the clock, so an unexpired timer proves it held in time.
        bool met = condition_cb(context);
        bool expired = precise_timer_is_expired(timer);
        if (met || expired)
            return met && !expired;
    }
}
