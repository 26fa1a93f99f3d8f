/*
 * Plain reads of hardware and clock state, with nothing cached between calls.
 */
#include "vela_hal_cpu.h"

#include <stm32u5xx.h>

extern "C" {

uint32_t vela_hal_cpu_get_cycle_count(void) {
    return DWT->CYCCNT;
}

uint32_t vela_hal_cpu_get_cycles_per_us(void) {
    return SystemCoreClock / 1000000u;
}

} // extern "C"
