/*
 * Sets a line's priority before enabling it, so it cannot fire at an older one.
 */
#include "vela_hal_nvic.h"

#include <stm32u5xx.h>

void vela_hal_nvic_enable(int32_t irq) {
    NVIC_SetPriority((IRQn_Type)irq, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 10, 0));
    NVIC_EnableIRQ((IRQn_Type)irq);
}
