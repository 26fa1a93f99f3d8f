/* Port of the kernel to the Cortex-M33 (FPU, no MPU-wrapped API): PendSV switches tasks, SysTick
 * drives the tick, critical sections use BASEPRI. Interrupt-safe calls check that the calling
 * interrupt lies at or below the kernel's ceiling (vPortValidateInterruptPriority, shared with
 * the host port). */
#pragma once

#include "portmacro_cm33.h"

#define portNVIC_INT_CTRL_REG (*(volatile uint32_t*)0xE000ED04UL)
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)
