// Reset handler of the emulated board's image (run in place at 0x10000000, vector table first):
// own stack, FPU and vector table, initialised data, zero-initialised data, static constructors,
// main(). The symbols come from the board's linker script.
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
__attribute__((noreturn, used, optimize("no-tree-loop-distribute-patterns"))) void
vela_reset_continue(void);
}

// The board has no clock tree to reset: FPU access and the vector table are all there is.
extern "C" void SystemInit(void) {
    SCB->CPACR |= (3u << 20) | (3u << 22); // CP10/CP11: full access
    SCB->VTOR = (uint32_t)(uintptr_t)g_pfnVectors;
    __DSB();
    __ISB();
}

extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr r0, =_estack\n"
                   "mov sp, r0\n"
                   "b vela_reset_continue\n");
}

extern "C" void vela_reset_continue(void) {
    SystemInit();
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
