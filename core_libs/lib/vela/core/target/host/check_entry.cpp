// The target half of the crash: how the caller's registers are saved and how the halt stops.
// Registers are all it is about, so this file is chosen by the build, one per target.
#include <core/check.h>

#include <core/check_i.h>

#include <vela_reg.h>

// The host has no r0-r11 to save: they read as zero. lr is the crash call's own site (see
// check_target.h), given as its offset in the executable (see vela_mem_image_address).
extern "C" __attribute__((noinline, noreturn)) void
__vela_crash_implementation(const char* message, const void* site) {
    __disable_irq();
    __vela_check_message = message;
    for (int i = 0; i < 12; i++) {
        __vela_check_registers[i] = 0;
    }
    __vela_check_registers[12] = vela_mem_image_address(site);
    __vela_crash_report();
}

extern "C" __attribute__((noreturn)) void __vela_crash_halt(bool debug) {
    for (;;) {
        if (debug) {
            __BKPT(0);
        }
        __WFI();
    }
}
