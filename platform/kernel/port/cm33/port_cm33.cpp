// Critical sections raise BASEPRI to the kernel's ceiling and count their nesting; a yield pends
// PendSV, which runs once nothing of higher priority is active; the idle sleep asks the kernel
// with interrupts masked before its WFI. The simulated CPU models the same registers and
// instructions, so the device and the host share this code.
#include "port_cm33.h"

#include "../../src/kernel_private.h"

#include <stm32u5xx.h>

namespace {
uint32_t critical_nesting = 0;
}

namespace kernel::port {

void start_tick() {
    NVIC_SetPriority(PendSV_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    SysTick->CTRL = 0;
    SysTick->VAL = 0;
    SysTick->LOAD = configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
}

void reset_critical_nesting() {
    critical_nesting = 0;
}

} // namespace kernel::port

extern "C" {

void vPortYield(void) {
    SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
    __DSB();
    __ISB();
}

void vPortYieldFromISR(BaseType_t xSwitchRequired) {
    if (xSwitchRequired != pdFALSE)
        vPortYield();
}

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = __get_BASEPRI();
    __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    __DSB();
    __ISB();
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    __set_BASEPRI(ulNewMaskValue);
}

void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    ++critical_nesting;
    // interrupts use the FROM_ISR forms, which do not count
    if (critical_nesting == 1)
        configASSERT(!xPortIsInsideInterrupt());
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting > 0);
    if (--critical_nesting == 0)
        portENABLE_INTERRUPTS();
}

uint32_t ulPortGetCriticalNesting(void) {
    return critical_nesting;
}

BaseType_t xPortIsInsideInterrupt(void) {
    return __get_IPSR() != 0 ? pdTRUE : pdFALSE;
}

void vPortValidateInterruptPriority(void) {
    constexpr uint32_t kFirstExternalException = 16;
    uint32_t exception = __get_IPSR();
    if (exception < kFirstExternalException)
        return;
    // the 8-bit field as stored: both sides use the same unimplemented low bits
    uint8_t priority = NVIC->IPR[exception - kFirstExternalException];
    configASSERT(priority >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
    // BASEPRI compares group priorities only: with sub-priority bits the numeric comparison
    // above no longer says which lines critical sections mask. All implemented bits must be
    // preemption bits (PRIGROUP at most 7 - configPRIO_BITS).
    uint32_t group = (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    configASSERT(group <= 7u - configPRIO_BITS);
}

// Interrupts are masked (PRIMASK) before the kernel is asked, so that nothing can ready a task
// between the question and the WFI; a pending interrupt still ends the WFI, and runs once
// PRIMASK is cleared again. An interrupt that readied a task before the mask (the idle task has
// the scheduler suspended, so nothing switched) makes the kernel answer eAbortSleep.
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    (void)xExpectedIdleTime;
    __disable_irq();
    __DSB();
    __ISB();
    if (eTaskConfirmSleepModeStatus() != eAbortSleep) {
        __DSB();
        __WFI();
        __ISB();
    }
    __enable_irq();
    __ISB();
}

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE)
        vPortYield();
    vPortSetBASEPRI(mask);
}

} // extern "C"
