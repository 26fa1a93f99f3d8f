/*
 * Sets or clears both DBGMCU bits together, leaving the register's other bits unchanged.
 */
#include "vela_hal_debug.h"

#include <stm32u5xx.h>

extern "C" {

void vela_hal_debug_enable(void) {
    DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
}

void vela_hal_debug_disable(void) {
    DBGMCU->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

} // extern "C"
