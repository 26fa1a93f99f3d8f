// Bringing the core runtime up. See vela.h for the contract.
#include <vela.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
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

// The kernel's own tasks, created by the scheduler start: memory that is never given back.
static void vela_kernel_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(words * sizeof(StackType_t)));
}

extern "C" void
vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    *words = configMINIMAL_STACK_SIZE;
    vela_kernel_task_memory(tcb, stack, *words);
}

extern "C" void
vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    *words = configTIMER_TASK_STACK_DEPTH;
    vela_kernel_task_memory(tcb, stack, *words);
}
