/* Microsecond deadlines on the CPU cycle counter, for busy waits shorter than a kernel tick.
 * The counter wraps every 2^32 cycles; the unsigned difference makes that harmless as long as a
 * deadline is checked within one wrap. A time-out too long for 32 bits of cycles, or a null
 * condition, fails vela_check. Any thread or interrupt may call. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TimerDataIdxStart = 0, /* cycle count at creation */
    TimerDataIdxValue = 1, /* time-out in cycles */
} TimerDataIdx;

typedef struct {
    uint32_t data[2];
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(const PreciseTimer* timer);
/* Polls condition and expiry until either holds; true only when the condition held before the
 * deadline. */
bool precise_timer_wait_for(
    const PreciseTimer* timer, TimerConditionCallback condition_cb, void* context);

#ifdef __cplusplus
}
#endif
