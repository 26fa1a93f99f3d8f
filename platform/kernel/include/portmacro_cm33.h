/* The Cortex-M33 port's types and macros, the same for the device and for the simulated CPU
 * (which models the same core): BASEPRI critical sections with a nesting count, PendSV yields,
 * the SysTick tick. Included by each port's portmacro.h. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1

#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portPOINTER_SIZE_TYPE uintptr_t

/* Scheduling. */
void vPortYield(void);
void vPortYieldFromISR(BaseType_t xSwitchRequired);
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) vPortYieldFromISR(xSwitchRequired)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/* Critical sections: BASEPRI raised to configMAX_SYSCALL_INTERRUPT_PRIORITY, nesting counted. */
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
/* Critical nesting of the running task (0 outside critical sections). */
uint32_t ulPortGetCriticalNesting(void);

BaseType_t xPortIsInsideInterrupt(void);
#define portASSERT_IF_IN_ISR() configASSERT(xPortIsInsideInterrupt() == 0)
/* Every FromISR call that masks interrupts to use kernel state starts with this: from an
 * external interrupt line more urgent than configMAX_SYSCALL_INTERRUPT_PRIORITY (numerically
 * below it) it fails configASSERT, since critical sections do not mask that line, and so it
 * does while the priority grouping gives any implemented bit to sub-priorities. Thread mode
 * and the system exceptions pass; so do the FromISR reads of one word (tick count, message
 * count, empty/full, mutex holder), which mask nothing. */
void vPortValidateInterruptPriority(void);
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()

/* Tick and idle. */
void xPortSysTickHandler(void);
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime)                                            \
    vPortSuppressTicksAndSleep(xExpectedIdleTime)

/* Exception handlers of the port (entries of the vector table). */
void PendSV_Handler(void);
void SVC_Handler(void);

/* Highest set bit: the ready-priority bitmap lookup. */
#define portRECORD_READY_PRIORITY(uxPriority, uxReadyPriorities)                                   \
    ((uxReadyPriorities) = (uxReadyPriorities) | (1UL << (uxPriority)))
#define portRESET_READY_PRIORITY(uxPriority, uxReadyPriorities)                                    \
    ((uxReadyPriorities) = (uxReadyPriorities) & ~(1UL << (uxPriority)))
#define portGET_HIGHEST_PRIORITY(uxTopPriority, uxReadyPriorities)                                 \
    ((uxTopPriority) = (31UL - (UBaseType_t)__builtin_clz((uint32_t)(uxReadyPriorities))))

#define portNOP()
#define portINLINE inline
#define portFORCE_INLINE inline __attribute__((always_inline))
#define portMEMORY_BARRIER() __asm volatile("" ::: "memory")
#define portDONT_DISCARD __attribute__((used))

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif
