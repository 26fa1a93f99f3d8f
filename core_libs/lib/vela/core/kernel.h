/* Ticks, delays and the kernel state. Ticks are milliseconds (the tick runs at 1 kHz).
 * vela_get_tick, vela_ms_to_ticks, vela_delay_us and the two queries may be called anywhere;
 * vela_delay_tick only from a thread with interrupts enabled, never the idle thread (crash);
 * vela_delay_ms spins instead of sleeping where sleeping is impossible. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t vela_get_tick(void);
uint32_t vela_ms_to_ticks(uint32_t ms);
/* 0 yields; otherwise sleeps that many ticks. */
void vela_delay_tick(uint32_t ticks);
/* Sleeps ms + 1 ticks (so that at least ms pass), 0 yields; spins in interrupts, with
 * interrupts masked and before the scheduler runs. */
void vela_delay_ms(uint32_t ms);
/* Spins on the cycle counter; us below 0xFFFFFFFF / cycles per microsecond (crash otherwise). */
void vela_delay_us(uint32_t us);
/* True in an interrupt; otherwise false before the scheduler starts and PRIMASK after. */
bool vela_kernel_is_irq_or_masked(void);
/* The scheduler is running (not merely started and suspended). */
bool vela_kernel_is_running(void);

#ifdef __cplusplus
}
#endif
