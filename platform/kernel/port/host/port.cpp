// Host port: every task is a context of the simulated CPU. The task's own stack buffer (the
// size the firmware asked for) is kept for accounting; code runs on the context's host stack,
// whose untouched part is the honest high-water mark reported here.
//
// Tickless idle: while the idle task sleeps (in its scheduler suspension, nothing ready), the
// simulated CPU may count the tick interrupts that would wake no task instead of taking them,
// and this port adds them to the tick count before anything else runs. Every tick in that span
// would only have counted (the SysTick handler of this firmware does nothing else), so the tick
// count reads the same at every point firmware could look at it.
#include "../../src/kernel_private.h"

#include "../cm33/port_cm33.h"

#include <sim/context.h>
#include <stm32u5xx.h>

namespace {

SimContext* scheduler_caller = nullptr;

uint32_t ticks_to_skip() {
    return kernel::idle_ticks_to_skip();
}

void ticks_skipped(uint32_t ticks) {
    vTaskStepTick(static_cast<TickType_t>(ticks));
}

} // namespace

extern "C" {

void* vela_port_context_create(void* tcb, const char* name) {
    return sim_context_create(vela_port_task_entry, tcb, name);
}

void vela_port_context_destroy(void* context) {
    if (context)
        sim_context_destroy(static_cast<SimContext*>(context));
}

UBaseType_t vela_port_stack_unused_words(void* tcb) {
    auto* t = static_cast<kernel::Tcb*>(tcb);
    return static_cast<UBaseType_t>(
        sim_context_stack_unused(static_cast<const SimContext*>(t->port_context)) /
        sizeof(StackType_t));
}

void vela_port_start_first_task(void) {
    scheduler_caller = sim_context_current();
    kernel::port::start_tick();
    sim_cpu_set_tickless(ticks_to_skip, ticks_skipped);
    kernel::port::reset_critical_nesting();
    traceTASK_SWITCHED_IN();
    // interrupts stay masked until the first task unmasks them in vela_port_task_entry
    sim_context_switch(static_cast<SimContext*>(kernel::current_tcb->port_context));
    // back here after vTaskEndScheduler
    kernel::port::reset_critical_nesting();
    portENABLE_INTERRUPTS();
}

void vela_port_end_scheduler(void) {
    sim_cpu_set_tickless(nullptr, nullptr);
    SysTick->CTRL = 0;
    sim_context_switch(scheduler_caller);
}

void PendSV_Handler(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return;
    uint32_t mask = ulPortRaiseBASEPRI();
    kernel::Tcb* from = kernel::current_tcb;
    vTaskSwitchContext();
    kernel::Tcb* to = kernel::current_tcb;
    vPortSetBASEPRI(mask);
    // resumes here, still inside this handler, when `from` is switched back to
    if (to != from)
        sim_context_switch(static_cast<SimContext*>(to->port_context));
}

void SVC_Handler(void) {
    // this port starts the first task without a system call; an SVC is a misuse
    configASSERT(0);
}

} // extern "C"
