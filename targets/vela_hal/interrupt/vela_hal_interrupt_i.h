/* Inside the interrupt module: the dispatch table and the handlers of the vector table. */
#pragma once

#include "vela_hal_interrupt.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VelaHalInterruptISR isr;
    void* context;
} VelaHalInterruptISRPair;

typedef struct {
    VelaHalInterruptISRPair isr[VelaHalInterruptIdMax];
    uint32_t counter_time_in_isr_total; /* never updated: no reader in this system */
} VelaHalInterrupt;

/* Processor exceptions handled here. */
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void Default_Handler(void);
/* Provided by start-up, the kernel port, the OS hooks and the GPIO module (external lines). */
void Reset_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);

#ifdef __cplusplus
}
#endif
