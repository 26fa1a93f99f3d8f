// The target half of the crash: how the caller's registers are saved and how the halt stops.
// Registers are all it is about, so this file is chosen by the build, one per target.
#include <core/check.h>

#include <core/check_i.h>

#include <vela_reg.h>

// Entered by "bl" with the message in r12: r0-r11 and lr are still the caller's.
extern "C" __attribute__((naked, noreturn)) void __vela_crash_implementation(void) {
    __asm volatile("cpsid i\n"
                   "push {r0}\n"
                   "ldr r0, =__vela_check_message\n"
                   "str r12, [r0]\n"
                   "ldr r0, =__vela_check_registers + 4\n"
                   "stmia r0!, {r1-r11}\n"
                   "str lr, [r0]\n"
                   "pop {r0}\n"
                   "ldr r1, =__vela_check_registers\n"
                   "str r0, [r1]\n"
                   "b __vela_crash_report\n");
}

extern "C" __attribute__((noreturn)) void __vela_crash_halt(bool debug) {
    if (debug) {
        __asm volatile("ldr r12, =__vela_check_registers\n"
                       "ldm r12, {r0-r11}\n"
                       "1: bkpt 0\n"
                       "wfi\n"
                       "b 1b\n");
    }
    __asm volatile("ldr r12, =__vela_check_registers\n"
                   "ldm r12, {r0-r11}\n"
                   "1: wfi\n"
                   "b 1b\n");
    __builtin_unreachable();
}
