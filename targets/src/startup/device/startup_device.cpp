// Reset handler of the device image (linked to run from RAM): copy initialised data, clear
// zero-initialised data, point VTOR at this image's vector table, enable the FPU, run main().
#include <stdint.h>

extern "C" {
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern void (*const g_pfnVectors[])(void);
int main(void);
void Reset_Handler(void);
}

extern "C" __attribute__((noreturn)) void Reset_Handler(void) {
    if (_sidata != _sdata) {
        for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;)
            *dst++ = *src++;
    }
    for (uint32_t* p = _sbss; p < _ebss;)
        *p++ = 0;
    *(volatile uint32_t*)0xE000ED08u = (uint32_t)(uintptr_t)g_pfnVectors; // SCB->VTOR
    *(volatile uint32_t*)0xE000ED88u |= 0x00F00000u;                      // CPACR: CP10/CP11
    __asm volatile("dsb\n isb" ::: "memory");
    main();
    for (;;) {
    }
}
