/*
 * Passes the SysTick interrupt on to the FreeRTOS tick handler once the scheduler has started, and
 * logs a start-up line.
 */
#include "vela_hal_os.h"

#include <FreeRTOS.h>
#include <core/log.h>
#include <task.h>
#include <vela_reg.h>

extern "C" {

void vela_hal_os_init(void) {
    vela_log_print_format(VelaLogLevelInfo, "VelaHalOs", "Init OK");
}

void vela_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED)
        xPortSysTickHandler();
}

void SysTick_Handler(void) {
    vela_hal_os_tick();
}

} // extern "C"
