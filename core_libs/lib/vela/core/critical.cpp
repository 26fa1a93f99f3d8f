// Critical sections: the kind is chosen once on entry and the exit undoes exactly that kind.
#include <core/critical.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vela_reg.h>

extern "C" {

__VelaCriticalInfo __vela_critical_enter(void) {
    __VelaCriticalInfo info{};
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0;
    info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
    if (info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __vela_critical_exit(__VelaCriticalInfo info) {
    if (info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}

} // extern "C"
