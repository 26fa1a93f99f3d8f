/* Event flag group: 24 bits over a kernel event group, with an event-loop link (In signalled
 * when a set leaves a requested bit set, Out after a clear of a set bit or a successful wait; no
 * loop contract is provided).
 * Any thread; set and clear also from interrupts (the kernel carries them out later on its timer
 * thread). wait, alloc and free are for threads only (crash). Bits at or above 0x1000000, a null
 * group and freeing one that a loop watches crash.
 * Results: set returns the bits after the set (from an interrupt: the bits asked for); clear the
 * bits before clearing; wait the bits at the end of the wait. VelaFlagErrorResource: refused from
 * an interrupt, or a wait with timeout 0 that was not satisfied; VelaFlagErrorTimeout: a wait with
 * a non-zero timeout that ran out. */
#pragma once

#include <core/common_defines.h>
#include <core/event_loop.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaEventFlag VelaEventFlag;

VelaEventFlag* vela_event_flag_alloc(void);
void vela_event_flag_free(VelaEventFlag* event_flag);
uint32_t vela_event_flag_set(VelaEventFlag* event_flag, uint32_t flags);
uint32_t vela_event_flag_clear(VelaEventFlag* event_flag, uint32_t flags);
/* options: VelaFlagWaitAny or VelaFlagWaitAll, with VelaFlagNoClear to keep the bits. */
uint32_t
vela_event_flag_wait(VelaEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout);
/* The current bits (also from interrupts). */
uint32_t vela_event_flag_get(VelaEventFlag* event_flag);

#ifdef __cplusplus
}
#endif
