/* Port of the kernel to the Cortex-M33 (FPU, no MPU-wrapped API): PendSV switches tasks, SysTick
 * drives the tick, critical sections use BASEPRI. Interrupt-safe calls check that the calling
 * interrupt lies at or below the kernel's ceiling. */
#pragma once

#include "portmacro_cm33.h"

#define portNVIC_INT_CTRL_REG (*(volatile uint32_t*)0xE000ED04UL)
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)

#ifdef __cplusplus
extern "C" {
#endif
/* configASSERT when the active interrupt's priority is above the kernel's ceiling. */
void vPortValidateInterruptPriority(void);
uint32_t ulPortSetInterruptMaskFromISR(void);
#ifdef __cplusplus
}
#endif
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()
#undef portSET_INTERRUPT_MASK_FROM_ISR
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortSetInterruptMaskFromISR()
