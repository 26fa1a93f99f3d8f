/* Bringing the core runtime up: vela_init before the scheduler exists, vela_run to start it,
 * vela_background as the last act of the "Init" thread.
 * vela_init and vela_run crash (vela_check) from an interrupt, with interrupts masked, or once
 * the scheduler has started. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Thread scrub queue, logger, record registry, in this order. */
void vela_init(void);
/* Starts the scheduler; returns only if it fails to start. */
void vela_run(void);
/* The thread reaper (vela_thread_scrub); never returns. */
void vela_background(void);

#ifdef __cplusplus
}
#endif
