// Reset handler of the device image (linked to run from RAM at 0x20000000, vector table first):
// own stack, system initialisation, initialised data copied, zero-initialised data cleared,
// static constructors, main(). The symbols come from the linker script beside this file.
#include <stdint.h>

#include <stm32u5xx.h>

extern "C" {
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[]; // _ebss: vela_reg_impl.h
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
extern void (*const g_pfnVectors[])(void);
int main(void);
void Reset_Handler(void);
void SystemInit(void);
// Word by word, as written: no call into the C library before the data it may use is set up.
__attribute__((noreturn, used, optimize("no-tree-loop-distribute-patterns"))) void
vela_reset_continue(void);
}

// FPU on, clock tree back to the multi-speed oscillator alone, vector table of this image: a
// loader that started us may have left its PLL and table behind.
extern "C" void SystemInit(void) {
    SCB->CPACR |= (3u << 20) | (3u << 22); // CP10/CP11: full access
    RCC->CR |= RCC_CR_MSISON;
    RCC->CFGR1 = 0u; // system clock from MSIS
    RCC->CFGR2 = 0u;
    RCC->CFGR3 = 0u;
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON);
    RCC->PLL1CFGR = 0u;
    RCC->PLL2CFGR = 0u;
    RCC->PLL3CFGR = 0u;
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CIER = 0u;
    SCB->VTOR = (uint32_t)(uintptr_t)g_pfnVectors;
    __DSB();
    __ISB();
}

// Nothing may touch the stack before it is ours: a loader jumps here with its own.
extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr r0, =_estack\n"
                   "mov sp, r0\n"
                   "b vela_reset_continue\n");
}

extern "C" void vela_reset_continue(void) {
    SystemInit();
    // Linked to run where it is loaded, .data is usually in place already.
    if (static_cast<uint32_t*>(_sidata) != static_cast<uint32_t*>(_sdata)) {
        uint32_t* src = _sidata;
        for (uint32_t* dst = _sdata; dst < _edata;)
            *dst++ = *src++;
    }
    uint32_t* const bss_end = reinterpret_cast<uint32_t*>(_ebss);
    for (uint32_t* p = _sbss; p < bss_end;)
        *p++ = 0u;
    for (void (**f)(void) = __preinit_array_start; f < __preinit_array_end; f++)
        (*f)();
    for (void (**f)(void) = __init_array_start; f < __init_array_end; f++)
        (*f)();
    main();
    for (;;) {
    }
}
