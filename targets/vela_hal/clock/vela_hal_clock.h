/* The system clock tree. init_early runs once before the scheduler (reset clock, 4 MHz), init
 * once on the "Init" thread (160 MHz from PLL1 on the 16 MHz crystal). An oscillator, PLL,
 * voltage scale or switch that does not become ready in time is a failed check.
 * get_freq may be called by any thread: an unexpected kernel clock configuration is a failed
 * check, an unknown hardware value crashes with "Unknown hardware". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core clock in Hz (the cycle counter's rate). */
extern uint32_t SystemCoreClock;

typedef enum {
    VelaHalClockHwSdMmc12 = 0,
    VelaHalClockHwSAI1 = 1,
} VelaHalClockHW;

void vela_hal_clock_init_early(void);
void vela_hal_clock_init(void);
uint32_t vela_hal_clock_get_freq(VelaHalClockHW hw);

#ifdef __cplusplus
}
#endif
