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
/* Provided by start-up, the kernel port and the OS hooks. */
void Reset_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif
