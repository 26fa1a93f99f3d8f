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
    if (static_cast<uint32_t*>(_sidata) != static_cast<uint32_t*>(_sdata)) {
        for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;)
            *dst++ = *src++;
    }
    for (uint32_t* p = _sbss; p < _ebss;)
        *p++ = 0;
    volatile uint32_t* const vtor = (volatile uint32_t*)0xE000ED08u;
    volatile uint32_t* const cpacr = (volatile uint32_t*)0xE000ED88u;
    *vtor = (uint32_t)(uintptr_t)g_pfnVectors;
    *cpacr = *cpacr | 0x00F00000u; // CP10/CP11: the FPU
    __asm volatile("dsb\n isb" ::: "memory");
    main();
    for (;;) {
    }
}
