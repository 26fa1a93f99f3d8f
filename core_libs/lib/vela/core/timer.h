/* Software timer: a callback run on the kernel's timer thread "TimersSrv" (priority 2), one
 * timer at a time, so callbacks must be short and must not block. Threads only, with interrupts
 * enabled: alloc, start and stop from an interrupt or with interrupts masked crash, as do a null
 * timer or callback and a period of VelaWaitForever. Commands are carried out in the order sent. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaTimer VelaTimer;

typedef void (*VelaTimerCallback)(void* context);

typedef enum {
    VelaTimerTypeOnce = 0,
    VelaTimerTypePeriodic = 1,
} VelaTimerType;

VelaTimer* vela_timer_alloc(VelaTimerCallback callback, VelaTimerType type, void* context);
/* (Re)starts the timer with the period ticks, counted from now. VelaStatusErrorResource when the
 * timer thread refused the command. */
VelaStatus vela_timer_start(VelaTimer* timer, uint32_t ticks);
/* A refused command crashes. */
VelaStatus vela_timer_stop(VelaTimer* timer);

#ifdef __cplusplus
}
#endif
