#include "vela_hal_cortex.h"

#include <core/check.h>
#include <stm32u5xx.h>

extern "C" {

void vela_hal_cortex_init_early(void) {
    // trace (needed by the DWT) and the debug monitor
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    // direct mapped: the associativity can only change while the cache is off
    ICACHE->CR &= ~ICACHE_CR_EN;
    ICACHE->CR &= ~ICACHE_CR_WAYSEL;
    ICACHE->CR |= ICACHE_CR_EN;
}

void vela_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
}

void vela_hal_cortex_jump(VelaHalCortexJumpType type) {
    uint32_t vectors = 0;
    switch (type) {
    case VelaHalCortexJumpDFU:
        vectors = VELA_HAL_CORTEX_DFU_VECTORS;
        break;
    case VelaHalCortexJumpSRAM:
        vectors = VELA_HAL_CORTEX_SRAM_VECTORS;
        break;
    case VelaHalCortexJumpFlash:
        vectors = VELA_HAL_CORTEX_FLASH_VECTORS;
        break;
    default:
        vela_crash("Invalid parameter");
    }

    __disable_irq();
    SysTick->CTRL = 0;
    SysTick->LOAD = 0;
    SysTick->VAL = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        NVIC->ICER[i] = 0xFFFFFFFFu;
        NVIC->ICPR[i] = 0xFFFFFFFFu;
    }
    SCB->ICSR = SCB_ICSR_PENDSVCLR_Msk | SCB_ICSR_PENDSTCLR_Msk;
    // the next image expects the UCPD dead-battery pull-downs armed
    PWR->UCPDR &= ~PWR_UCPDR_UCPD_DBDIS;
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    while (ICACHE->SR & ICACHE_SR_BUSYF) {
    }
    ICACHE->FCR = ICACHE_FCR_CBSYENDF;
    ICACHE->CR &= ~ICACHE_CR_EN;

    SCB->VTOR = vectors;
    __DSB();
    __ISB();
    __set_CONTROL(0);
    __ISB();
    __enable_irq();
    vela_cpu_start_image(vectors);
    vela_crash("Jump failed");
}

} // extern "C"
