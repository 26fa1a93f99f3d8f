/* The crash entry on the device: the message travels in r12 so that r0-r11 and lr reach the
 * report as the caller left them. Included by core/check.h only. */
#pragma once

__attribute__((noreturn)) void __vela_crash_implementation(void);
#define __vela_crash(message)                                                                      \
    do {                                                                                           \
        register const void* r12_ asm("r12") = (const void*)(message);                             \
        __asm volatile("bl __vela_crash_implementation" : : "r"(r12_) : "memory");                 \
        __builtin_unreachable();                                                                   \
    } while (0)
