/*
 * Resets the microcontroller by handing over to the Cortex system-reset call.
 */
#include "vela_hal_power.h"

#include <vela_hal_cortex.h>

extern "C" void vela_hal_power_reset(void) {
    vela_hal_cortex_system_reset();
}
