// Host port: every task is a context of the simulated CPU. The task's own stack buffer (the
// size the firmware asked for) is kept for accounting; code runs on the context's host stack,
// whose untouched part is the honest high-water mark reported here.
#include "../../src/kernel_private.h"

#include <sim/context.h>
#include <vela_reg.h>

namespace {

// SysTick and SHPR3 of the system control space.
struct PortSysTick {
    VelaReg32 CTRL;
    VelaReg32 LOAD;
    VelaReg32 VAL;
    VelaReg32 CALIB;
};
PortSysTick* const kSysTick = reinterpret_cast<PortSysTick*>(0xE000E010UL);
VelaReg32* const kShpr3 = reinterpret_cast<VelaReg32*>(0xE000ED20UL);
constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickInt = 1u << 1;
constexpr uint32_t kSysTickClkSource = 1u << 2;
constexpr uint32_t kPendSvPriShift = 16;
constexpr uint32_t kSysTickPriShift = 24;

uint32_t critical_nesting = 0;
SimContext* scheduler_caller = nullptr;

void start_tick() {
    *kShpr3 |= (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY) << kPendSvPriShift) |
               (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY) << kSysTickPriShift);
    kSysTick->CTRL = 0;
    kSysTick->VAL = 0;
    kSysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u;
    kSysTick->CTRL = kSysTickClkSource | kSysTickInt | kSysTickEnable;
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
    kSysTick->CTRL = 0;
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
