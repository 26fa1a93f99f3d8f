/* Core cycle counting: the DWT cycle counter (started by vela_hal_cortex_init_early) and the
 * core clock in cycles per microsecond. Any thread or interrupt may call; nothing crashes. The
 * counter wraps every 2^32 cycles: compare differences, not values. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The core clock in Hz, kept by the clock module. */
extern uint32_t SystemCoreClock;

uint32_t vela_hal_cpu_get_cycle_count(void);
/* SystemCoreClock / 1000000 */
uint32_t vela_hal_cpu_get_cycles_per_us(void);

#ifdef __cplusplus
}
#endif
