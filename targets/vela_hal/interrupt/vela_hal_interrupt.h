/* Interrupt dispatch, processor fault handlers and the vector table.
 * vela_hal_interrupt_init runs once from the hardware bring-up. set_isr/set_isr_ex are for
 * threads and start-up code: an id at or above VelaHalInterruptIdMax, an id without a line
 * (GPU2D, GPU2DError), an unknown priority or registering over a present handler crash; a null
 * isr disables the line and releases the slot. A dispatched line whose slot is empty crashes.
 * get_name may be called anywhere (the crash report uses it); null for unnamed numbers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalInterruptIdSdMmc1,
    VelaHalInterruptIdGPDMA1Channel0,
    VelaHalInterruptIdGPDMA1Channel1,
    VelaHalInterruptIdGPDMA1Channel2,
    VelaHalInterruptIdGPDMA1Channel3,
    VelaHalInterruptIdGPDMA1Channel4,
    VelaHalInterruptIdGPDMA1Channel5,
    VelaHalInterruptIdGPDMA1Channel6,
    VelaHalInterruptIdGPDMA1Channel7,
    VelaHalInterruptIdGPDMA1Channel8,
    VelaHalInterruptIdGPDMA1Channel9,
    VelaHalInterruptIdGPDMA1Channel10,
    VelaHalInterruptIdGPDMA1Channel11,
    VelaHalInterruptIdGPDMA1Channel12,
    VelaHalInterruptIdGPDMA1Channel13,
    VelaHalInterruptIdGPDMA1Channel14,
    VelaHalInterruptIdGPDMA1Channel15,
    VelaHalInterruptIdLPDMA1Channel0,
    VelaHalInterruptIdLPDMA1Channel1,
    VelaHalInterruptIdLPDMA1Channel2,
    VelaHalInterruptIdLPDMA1Channel3,
    VelaHalInterruptIdDMA2D,
    VelaHalInterruptIdGPU2D,
    VelaHalInterruptIdGPU2DError,
    VelaHalInterruptIdUsart1,
    VelaHalInterruptIdUsart2,
    VelaHalInterruptIdUsart3,
    VelaHalInterruptIdUsart6,
    VelaHalInterruptIdUart4,
    VelaHalInterruptIdUart5,
    VelaHalInterruptIdRcc,
    VelaHalInterruptIdLPUART1,
    VelaHalInterruptIdLPTIM1,
    VelaHalInterruptIdLPTIM2,
    VelaHalInterruptIdLPTIM3,
    VelaHalInterruptIdLPTIM4,
    VelaHalInterruptIdUCPD1,
    VelaHalInterruptIdUSBHS,
    VelaHalInterruptIdTim5,
    VelaHalInterruptIdOctospi1,
    VelaHalInterruptIdMax,
} VelaHalInterruptId;

/* The line's processor priority is 10 minus this value (lower numbers preempt). */
typedef enum {
    VelaHalInterruptPriorityLowest = -3,
    VelaHalInterruptPriorityLower = -2,
    VelaHalInterruptPriorityLow = -1,
    VelaHalInterruptPriorityNormal = 0,
    VelaHalInterruptPriorityHigh = 1,
    VelaHalInterruptPriorityHigher = 2,
    VelaHalInterruptPriorityHighest = 3,
    VelaHalInterruptPriorityKamiSama = 6,
} VelaHalInterruptPriority;

typedef void (*VelaHalInterruptISR)(void* context);

void vela_hal_interrupt_init(void);
/* Priority Normal while the scheduler runs, KamiSama before. */
void vela_hal_interrupt_set_isr(VelaHalInterruptId id, VelaHalInterruptISR isr, void* context);
void vela_hal_interrupt_set_isr_ex(
    VelaHalInterruptId id,
    VelaHalInterruptPriority priority,
    VelaHalInterruptISR isr,
    void* context);
/* Name of an exception number (IPSR value): "HardFault", "SDMMC1", ...; null when none. */
const char* vela_hal_interrupt_get_name(uint8_t exception_number);

/* The vector table: [0] initial stack pointer, [1] reset, then the exceptions, then IRQ 0..131. */
#define VELA_HAL_INTERRUPT_VECTOR_COUNT 148
extern void (*const g_pfnVectors[VELA_HAL_INTERRUPT_VECTOR_COUNT])(void);

#ifdef __cplusplus
}
#endif
