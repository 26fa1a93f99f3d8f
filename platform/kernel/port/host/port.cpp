// Host port: every task is a context of the simulated CPU. The task's own stack buffer (the
// size the firmware asked for) is kept for accounting; code runs on the context's host stack,
// whose untouched part is the honest high-water mark reported here.
#include "../../src/kernel_private.h"

#include <sim/context.h>
#include <stm32u5xx.h>

namespace {

uint32_t critical_nesting = 0;
SimContext* scheduler_caller = nullptr;

void start_tick() {
    // PendSV and SysTick at the lowest priority: masked by every critical section
    NVIC_SetPriority(PendSV_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    SysTick->CTRL = 0;
    SysTick->VAL = 0;
    SysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
}

} // namespace

extern "C" {

void* vela_port_context_create(void* tcb, const char* name) {
    return sim_context_create(vela_port_task_entry, tcb, name);
}

void vela_port_context_destroy(void* context) {
    if (context) sim_context_destroy(static_cast<SimContext*>(context));
}

UBaseType_t vela_port_stack_unused_words(void* tcb) {
    auto* t = static_cast<kernel::Tcb*>(tcb);
    return static_cast<UBaseType_t>(
        sim_context_stack_unused(static_cast<const SimContext*>(t->port_context)) / sizeof(StackType_t));
}

void vela_port_start_first_task(void) {
    scheduler_caller = sim_context_current();
    start_tick();
    critical_nesting = 0;
    traceTASK_SWITCHED_IN();
    // interrupts stay masked until the first task unmasks them in vela_port_task_entry
    sim_context_switch(static_cast<SimContext*>(kernel::current_tcb->port_context));
    // back here after vTaskEndScheduler
    critical_nesting = 0;
    portENABLE_INTERRUPTS();
}

void vela_port_end_scheduler(void) {
    SysTick->CTRL = 0;
    sim_context_switch(scheduler_caller);
}

void vPortYield(void) { sim_cpu_pend_sv(); }

void vPortYieldFromISR(BaseType_t xSwitchRequired) {
    if (xSwitchRequired != pdFALSE) sim_cpu_pend_sv();
}

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = __get_BASEPRI();
    __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) { __set_BASEPRI(ulNewMaskValue); }

void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    ++critical_nesting;
    // interrupts use the FROM_ISR forms, which do not count
    if (critical_nesting == 1) configASSERT(!xPortIsInsideInterrupt());
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting > 0);
    if (--critical_nesting == 0) portENABLE_INTERRUPTS();
}

uint32_t ulPortGetCriticalNesting(void) { return critical_nesting; }

BaseType_t xPortIsInsideInterrupt(void) { return __get_IPSR() != 0 ? pdTRUE : pdFALSE; }

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) sim_cpu_pend_sv();
    vPortSetBASEPRI(mask);
}

void PendSV_Handler(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    uint32_t mask = ulPortRaiseBASEPRI();
    kernel::Tcb* from = kernel::current_tcb;
    vTaskSwitchContext();
    kernel::Tcb* to = kernel::current_tcb;
    vPortSetBASEPRI(mask);
    // resumes here, still inside this handler, when `from` is switched back to
    if (to != from) sim_context_switch(static_cast<SimContext*>(to->port_context));
}

void SVC_Handler(void) {
    // this port starts the first task without a system call; an SVC is a misuse
    configASSERT(0);
}

} // extern "C"
