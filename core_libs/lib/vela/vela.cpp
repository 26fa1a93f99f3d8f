// Bringing the core runtime up. See vela.h for the contract.
#include <vela.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vela_reg.h>

// Only the reset flow may bring the core up: no interrupt, interrupts enabled, no scheduler yet.
static void vela_check_start_context(void) {
    vela_check(__get_IPSR() == 0 && __get_PRIMASK() == 0);
    vela_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void vela_init(void) {
    vela_check_start_context();
    vela_thread_init();
    vela_log_init();
    vela_record_init();
}

void vela_run(void) {
    vela_check_start_context();
    vTaskStartScheduler();
}

void vela_background(void) {
    vela_thread_scrub();
}
