/* Timers of an event loop: callbacks run by the loop on its owner thread.
 * Every call must come from the loop's owner thread (crash otherwise). start, restart, stop and
 * free only record a request; the loop applies requests in order on its next pass, so a period
 * begins when the loop applies the start. Any request after free crashes. */
#pragma once

#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaEventLoopTimer VelaEventLoopTimer;

typedef void (*VelaEventLoopTimerCallback)(void* context);

typedef enum {
    VelaEventLoopTimerTypeOnce = 0,
    VelaEventLoopTimerTypePeriodic = 1,
} VelaEventLoopTimerType;

typedef enum {
    VelaEventLoopTimerRequestNone = 0,
    VelaEventLoopTimerRequestStart = 1,
    VelaEventLoopTimerRequestStop = 2,
    VelaEventLoopTimerRequestFree = 3,
} VelaEventLoopTimerRequest;

/* callback non-null, type Once or Periodic. */
VelaEventLoopTimer* vela_event_loop_timer_alloc(
    VelaEventLoop* loop,
    VelaEventLoopTimerCallback callback,
    VelaEventLoopTimerType type,
    void* context);
/* interval in ticks. */
void vela_event_loop_timer_start(VelaEventLoopTimer* timer, uint32_t interval);
/* Starts again with the interval of the current run. */
void vela_event_loop_timer_restart(VelaEventLoopTimer* timer);
void vela_event_loop_timer_stop(VelaEventLoopTimer* timer);
/* The storage is released when the loop applies the request. */
void vela_event_loop_timer_free(VelaEventLoopTimer* timer);

/* Ticks left in the current period (0 once it has elapsed). */
uint32_t vela_event_loop_timer_get_remaining_time(const VelaEventLoopTimer* timer);
uint32_t vela_event_loop_timer_get_interval(const VelaEventLoopTimer* timer);
bool vela_event_loop_timer_is_running(const VelaEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
