// Fallbacks for the hooks the rest of the firmware provides, so that an image without the core
// (a kernel test) still links. The core's definitions replace these.
#include "kernel_private.h"

#include <vela_reg.h>

extern "C" {

__attribute__((weak)) void vela_kernel_assert_failed(const char* file, int line) {
    (void)file;
    (void)line;
    __disable_irq();
    for (;;)
        __BKPT(0);
}

__attribute__((weak)) void vela_kernel_task_switched_in(void) {}

__attribute__((weak)) void vela_kernel_timer_task_read_tick(void) {}

__attribute__((weak)) void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer,
    StackType_t** ppxIdleTaskStackBuffer,
    uint32_t* pulIdleTaskStackSize) {
    *ppxIdleTaskTCBBuffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
    *ppxIdleTaskStackBuffer =
        static_cast<StackType_t*>(pvPortMalloc(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *pulIdleTaskStackSize = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer,
    StackType_t** ppxTimerTaskStackBuffer,
    uint32_t* pulTimerTaskStackSize) {
    *ppxTimerTaskTCBBuffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
    *ppxTimerTaskStackBuffer =
        static_cast<StackType_t*>(pvPortMalloc(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *pulTimerTaskStackSize = configTIMER_TASK_STACK_DEPTH;
}

} // extern "C"
