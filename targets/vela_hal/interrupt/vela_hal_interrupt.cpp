// Interrupt dispatch through a table of 40 slots, the processor fault handlers, the clock-failure
// handlers and the vector table, all in this one object so that every entry is a strong
// definition the linker cannot drop or swap.
#include "vela_hal_interrupt_i.h"

#include <core/check.h>
#include <core/log.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>

#include <vela_hal_power.h>

#define TAG "VelaHalInterrupt"

namespace {

VelaHalInterrupt vela_hal_interrupt;

// The processor line of each id; -1 for the ids without a usable line.
// clang-format off
constexpr int16_t kLines[VelaHalInterruptIdMax] = {
    78,                                     // SDMMC1
    29, 30, 31, 32, 33, 34, 35, 36,         // GPDMA1 channels 0-7
    80, 81, 82, 83, 84, 85, 86, 87,         // GPDMA1 channels 8-15
    114, 115, 116, 117,                     // LPDMA1 channels 0-3
    118,                                    // DMA2D
    -1, -1,                                 // GPU2D, GPU2D error
    61, 62, 63, 126, 64, 65,                // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                      // RCC
    66,                                     // LPUART1
    67, 68, 98, 110,                        // LPTIM1-4
    106,                                    // UCPD1
    73,                                     // OTG_HS
    48,                                     // TIM5
    76,                                     // OCTOSPI1
};
// clang-format on

constexpr IRQn_Type irqn(int line) {
    return static_cast<IRQn_Type>(line);
}

bool priority_is_valid(int priority) {
    return (priority >= VelaHalInterruptPriorityLowest &&
            priority <= VelaHalInterruptPriorityHighest) ||
           priority == VelaHalInterruptPriorityKamiSama;
}

void dispatch(VelaHalInterruptId id) {
    const VelaHalInterruptISRPair& slot = vela_hal_interrupt.isr[id];
    vela_check(slot.isr);
    slot.isr(slot.context);
}

void put_bit_text(uint32_t status, uint32_t mask, const char* text) {
    if (status & mask) {
        vela_log_puts(text);
    }
}

} // namespace

extern "C" {

void vela_hal_interrupt_init(void) {
    NVIC_SetPriority(TAMP_IRQn, 0);
    NVIC_EnableIRQ(TAMP_IRQn);
    NVIC_SetPriority(PendSV_IRQn, 15);
    NVIC_SetPriority(FPU_IRQn, 15);
    NVIC_EnableIRQ(FPU_IRQn);
    // Floating-point exceptions are not wanted as interrupts: the line stays quiet.
    SYSCFG->FPUIMR &= ~static_cast<uint32_t>(SYSCFG_FPUIMR_FPU_IE);
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_USGFAULTENA_Msk;
    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
}

void vela_hal_interrupt_set_isr_ex(
    VelaHalInterruptId id,
    VelaHalInterruptPriority priority,
    VelaHalInterruptISR isr,
    void* context) {
    vela_check(static_cast<uint32_t>(id) < VelaHalInterruptIdMax);
    vela_check(priority_is_valid(priority));
    int line = kLines[id];
    vela_check(line >= 0);
    VelaHalInterruptISRPair& slot = vela_hal_interrupt.isr[id];
    if (isr) {
        vela_check(slot.isr == nullptr);
        slot.isr = isr;
        slot.context = context;
        __DMB(); // the slot is complete before the line can fire
        NVIC_ClearPendingIRQ(irqn(line));
        // Pre-emption priority 10 minus the given one, sub-priority 0.
        NVIC_SetPriority(
            irqn(line),
            NVIC_EncodePriority(
                NVIC_GetPriorityGrouping(), static_cast<uint32_t>(10 - priority), 0));
        NVIC_EnableIRQ(irqn(line));
    } else {
        NVIC_DisableIRQ(irqn(line));
        NVIC_ClearPendingIRQ(irqn(line));
        slot.isr = nullptr;
        slot.context = nullptr;
    }
}

void vela_hal_interrupt_set_isr(VelaHalInterruptId id, VelaHalInterruptISR isr, void* context) {
    VelaHalInterruptPriority priority = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING
                                            ? VelaHalInterruptPriorityNormal
                                            : VelaHalInterruptPriorityKamiSama;
    vela_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

// ---- processor exceptions -----------------------------------------------------------------

void NMI_Handler(void) {
    // The HSE clock security system reports through the NMI.
    if (RCC->CIFR & RCC_CIFR_CSSF) {
        RCC->CICR = RCC_CICR_CSSC;
        vela_log_print_line_raw(VelaLogLevelError, TAG, "HSE CSS fired: resetting system");
        vela_hal_power_reset();
    }
}

void HardFault_Handler(void) {
    vela_crash("HardFault");
}

void MemManage_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    vela_log_puts("\r\n\x1b[0;31mMem fault:\r\n");
    put_bit_text(cfsr, SCB_CFSR_MLSPERR_Msk, " - lazy stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_MSTKERR_Msk, " - stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_MUNSTKERR_Msk, " - unstacking for exception return\r\n");
    put_bit_text(cfsr, SCB_CFSR_DACCVIOL_Msk, " - data access violation\r\n");
    put_bit_text(cfsr, SCB_CFSR_IACCVIOL_Msk, " - instruction access violation\r\n");
    if (cfsr & SCB_CFSR_MMARVALID_Msk) {
        uint32_t address = SCB->MMFAR;
        vela_log_puts(" -- at 0x");
        vela_log_puthex32(address);
        vela_log_puts("\r\n");
        // The lowest megabyte is kept inaccessible; above it, the faults are the stack guards.
        vela_log_puts(
            address < 0x100000u ? " -- NULL pointer dereference"
                                : " -- MPU fault, possibly stack overflow");
    }
    vela_log_puts("\x1b[0m\r\n");
    vela_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    vela_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    put_bit_text(cfsr, SCB_CFSR_LSPERR_Msk, " - lazy stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_STKERR_Msk, " - stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_UNSTKERR_Msk, " - unstacking for exception return\r\n");
    put_bit_text(cfsr, SCB_CFSR_IMPRECISERR_Msk, " - imprecise data access\r\n");
    put_bit_text(cfsr, SCB_CFSR_PRECISERR_Msk, " - precise data access\r\n");
    put_bit_text(cfsr, SCB_CFSR_IBUSERR_Msk, " - instruction\r\n");
    if (cfsr & SCB_CFSR_BFARVALID_Msk) {
        uint32_t address = SCB->BFAR;
        vela_log_puts(" -- at 0x");
        vela_log_puthex32(address);
        vela_log_puts("\r\n");
        if (address == 0) {
            vela_log_puts(" -- NULL pointer dereference");
        }
    }
    vela_log_puts("\x1b[0m\r\n");
    vela_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    vela_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    put_bit_text(cfsr, SCB_CFSR_DIVBYZERO_Msk, " - division by zero\r\n");
    put_bit_text(cfsr, SCB_CFSR_UNALIGNED_Msk, " - unaligned access\r\n");
    put_bit_text(cfsr, SCB_CFSR_STKOF_Msk, " - stack overflow\r\n");
    put_bit_text(cfsr, SCB_CFSR_NOCP_Msk, " - no coprocessor\r\n");
    put_bit_text(cfsr, SCB_CFSR_INVPC_Msk, " - invalid PC\r\n");
    put_bit_text(cfsr, SCB_CFSR_INVSTATE_Msk, " - invalid state\r\n");
    put_bit_text(cfsr, SCB_CFSR_UNDEFINSTR_Msk, " - undefined instruction\r\n");
    vela_log_puts("\x1b[0m");
    vela_crash("UsageFault");
}

void DebugMon_Handler(void) {}

// Secure fault and every line without a handler of its own. Waiting for interrupts is the same
// endless loop on the device and lets the simulated CPU see that nothing can happen any more.
void Default_Handler(void) {
    for (;;) {
        __WFI();
    }
}

// ---- interrupt lines ----------------------------------------------------------------------

// The LSE clock security system reports through the tamper line.
void TAMP_IRQHandler(void) {
    if (!(RCC->BDCR & RCC_BDCR_LSECSSD)) {
        return;
    }
    RCC->BDCR &= ~static_cast<uint32_t>(RCC_BDCR_LSECSSON);
    if (!(RCC->BDCR & RCC_BDCR_LSERDY)) {
        vela_log_print_line_raw(VelaLogLevelError, TAG, "LSE CSS fired: resetting system");
        vela_hal_power_reset();
    }
    vela_log_print_line_raw(VelaLogLevelError, TAG, "LSE CSS fired: but LSE is alive");
    RCC->BDCR |= RCC_BDCR_LSECSSON;
}

void FPU_IRQHandler(void) {
    vela_crash("FpuFault");
}

#define VELA_DISPATCH(handler, id)                                                                 \
    void handler(void) {                                                                           \
        dispatch(id);                                                                              \
    }

VELA_DISPATCH(SDMMC1_IRQHandler, VelaHalInterruptIdSdMmc1)
VELA_DISPATCH(GPDMA1_Channel0_IRQHandler, VelaHalInterruptIdGPDMA1Channel0)
VELA_DISPATCH(GPDMA1_Channel1_IRQHandler, VelaHalInterruptIdGPDMA1Channel1)
VELA_DISPATCH(GPDMA1_Channel2_IRQHandler, VelaHalInterruptIdGPDMA1Channel2)
VELA_DISPATCH(GPDMA1_Channel3_IRQHandler, VelaHalInterruptIdGPDMA1Channel3)
VELA_DISPATCH(GPDMA1_Channel4_IRQHandler, VelaHalInterruptIdGPDMA1Channel4)
VELA_DISPATCH(GPDMA1_Channel5_IRQHandler, VelaHalInterruptIdGPDMA1Channel5)
VELA_DISPATCH(GPDMA1_Channel6_IRQHandler, VelaHalInterruptIdGPDMA1Channel6)
VELA_DISPATCH(GPDMA1_Channel7_IRQHandler, VelaHalInterruptIdGPDMA1Channel7)
VELA_DISPATCH(GPDMA1_Channel8_IRQHandler, VelaHalInterruptIdGPDMA1Channel8)
VELA_DISPATCH(GPDMA1_Channel9_IRQHandler, VelaHalInterruptIdGPDMA1Channel9)
VELA_DISPATCH(GPDMA1_Channel10_IRQHandler, VelaHalInterruptIdGPDMA1Channel10)
VELA_DISPATCH(GPDMA1_Channel11_IRQHandler, VelaHalInterruptIdGPDMA1Channel11)
VELA_DISPATCH(GPDMA1_Channel12_IRQHandler, VelaHalInterruptIdGPDMA1Channel12)
VELA_DISPATCH(GPDMA1_Channel13_IRQHandler, VelaHalInterruptIdGPDMA1Channel13)
VELA_DISPATCH(GPDMA1_Channel14_IRQHandler, VelaHalInterruptIdGPDMA1Channel14)
VELA_DISPATCH(GPDMA1_Channel15_IRQHandler, VelaHalInterruptIdGPDMA1Channel15)
VELA_DISPATCH(LPDMA1_Channel0_IRQHandler, VelaHalInterruptIdLPDMA1Channel0)
VELA_DISPATCH(LPDMA1_Channel1_IRQHandler, VelaHalInterruptIdLPDMA1Channel1)
VELA_DISPATCH(LPDMA1_Channel2_IRQHandler, VelaHalInterruptIdLPDMA1Channel2)
VELA_DISPATCH(LPDMA1_Channel3_IRQHandler, VelaHalInterruptIdLPDMA1Channel3)
VELA_DISPATCH(DMA2D_IRQHandler, VelaHalInterruptIdDMA2D)
VELA_DISPATCH(USART1_IRQHandler, VelaHalInterruptIdUsart1)
VELA_DISPATCH(USART2_IRQHandler, VelaHalInterruptIdUsart2)
VELA_DISPATCH(USART3_IRQHandler, VelaHalInterruptIdUsart3)
VELA_DISPATCH(USART6_IRQHandler, VelaHalInterruptIdUsart6)
VELA_DISPATCH(UART4_IRQHandler, VelaHalInterruptIdUart4)
VELA_DISPATCH(UART5_IRQHandler, VelaHalInterruptIdUart5)
VELA_DISPATCH(RCC_IRQHandler, VelaHalInterruptIdRcc)
VELA_DISPATCH(LPUART1_IRQHandler, VelaHalInterruptIdLPUART1)
VELA_DISPATCH(LPTIM1_IRQHandler, VelaHalInterruptIdLPTIM1)
VELA_DISPATCH(LPTIM2_IRQHandler, VelaHalInterruptIdLPTIM2)
VELA_DISPATCH(LPTIM3_IRQHandler, VelaHalInterruptIdLPTIM3)
VELA_DISPATCH(LPTIM4_IRQHandler, VelaHalInterruptIdLPTIM4)
VELA_DISPATCH(UCPD1_IRQHandler, VelaHalInterruptIdUCPD1)
VELA_DISPATCH(OTG_HS_IRQHandler, VelaHalInterruptIdUSBHS)
VELA_DISPATCH(TIM5_IRQHandler, VelaHalInterruptIdTim5)
VELA_DISPATCH(OCTOSPI1_IRQHandler, VelaHalInterruptIdOctospi1)

// ---- the vector table ---------------------------------------------------------------------

// The linker's top of RAM on the device; the simulated CPU keeps its own stacks (null here).
extern uint8_t _estack[] __attribute__((weak));

// clang-format off
#define D Default_Handler
__attribute__((section(".isr_vector"), used))
void (*const g_pfnVectors[VELA_HAL_INTERRUPT_VECTOR_COUNT])(void) = {
    reinterpret_cast<void (*)(void)>(_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    D, // SecureFault
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // IRQ 0-15: WWDG, PVD_PVM, RTC, RTC_S, TAMP, RAMCFG, FLASH, FLASH_S, GTZC, RCC, RCC_S,
    // EXTI0-4
    D, D, D, D, TAMP_IRQHandler, D, D, D, D, RCC_IRQHandler, D, EXTI0_IRQHandler,
    EXTI1_IRQHandler, EXTI2_IRQHandler, EXTI3_IRQHandler, EXTI4_IRQHandler,
    // IRQ 16-31: EXTI5-15, IWDG, SAES, GPDMA1 channels 0-2
    EXTI5_IRQHandler, EXTI6_IRQHandler, EXTI7_IRQHandler, EXTI8_IRQHandler, EXTI9_IRQHandler,
    EXTI10_IRQHandler, EXTI11_IRQHandler, EXTI12_IRQHandler, EXTI13_IRQHandler,
    EXTI14_IRQHandler, EXTI15_IRQHandler, D, D, GPDMA1_Channel0_IRQHandler,
    GPDMA1_Channel1_IRQHandler, GPDMA1_Channel2_IRQHandler,
    // IRQ 32-47: GPDMA1 channels 3-7, ADC1_2, DAC1, FDCAN1 x2, TIM1 x4, TIM2-4
    GPDMA1_Channel3_IRQHandler, GPDMA1_Channel4_IRQHandler, GPDMA1_Channel5_IRQHandler,
    GPDMA1_Channel6_IRQHandler, GPDMA1_Channel7_IRQHandler, D, D, D, D, D, D, D, D, D, D, D,
    // IRQ 48-63: TIM5-7, TIM8 x4, I2C1 x2, I2C2 x2, SPI1, SPI2, USART1-3
    TIM5_IRQHandler, D, D, D, D, D, D, D, D, D, D, D, D, USART1_IRQHandler, USART2_IRQHandler,
    USART3_IRQHandler,
    // IRQ 64-79: UART4, UART5, LPUART1, LPTIM1, LPTIM2, TIM15-17, COMP, OTG_HS, CRS, FMC,
    // OCTOSPI1, PWR_S3WU, SDMMC1, SDMMC2
    UART4_IRQHandler, UART5_IRQHandler, LPUART1_IRQHandler, LPTIM1_IRQHandler,
    LPTIM2_IRQHandler, D, D, D, D, OTG_HS_IRQHandler, D, D, OCTOSPI1_IRQHandler, D, SDMMC1_IRQHandler, D,
    // IRQ 80-95: GPDMA1 channels 8-15, I2C3 x2, SAI1, SAI2, TSC, AES, RNG, FPU
    GPDMA1_Channel8_IRQHandler, GPDMA1_Channel9_IRQHandler, GPDMA1_Channel10_IRQHandler,
    GPDMA1_Channel11_IRQHandler, GPDMA1_Channel12_IRQHandler, GPDMA1_Channel13_IRQHandler,
    GPDMA1_Channel14_IRQHandler, GPDMA1_Channel15_IRQHandler, D, D, D, D, D, D, D,
    FPU_IRQHandler,
    // IRQ 96-111: HASH, PKA, LPTIM3, SPI3, I2C4 x2, MDF1 x4, UCPD1, ICACHE, OTFDEC1, OTFDEC2,
    // LPTIM4, DCACHE1
    D, D, LPTIM3_IRQHandler, D, D, D, D, D, D, D, UCPD1_IRQHandler, D, D, D, LPTIM4_IRQHandler,
    D,
    // IRQ 112-127: ADF1, ADC4, LPDMA1 channels 0-3, DMA2D, DCMI_PSSI, OCTOSPI2, MDF1 x2,
    // CORDIC, FMAC, LSECSSD, USART6, I2C5_ER
    D, D, LPDMA1_Channel0_IRQHandler, LPDMA1_Channel1_IRQHandler, LPDMA1_Channel2_IRQHandler,
    LPDMA1_Channel3_IRQHandler, DMA2D_IRQHandler, D, D, D, D, D, D, D, USART6_IRQHandler, D,
    // IRQ 128-131: I2C5_EV, I2C6_ER, I2C6_EV, HSPI1
    D, D, D, D,
};
#undef D
// clang-format on

} // extern "C"
