// The target half of the crash: how the caller's registers are saved and how the halt stops.
// Registers are all it is about, so this file is chosen by the build, one per target.
#include <core/check.h>

#include <core/check_i.h>

#include <vela_reg.h>

// The start of the executable, placed by the linker.
extern "C" const char __ehdr_start[] __attribute__((weak));

extern "C" uint32_t __vela_crash_image_address(const void* address) {
    uintptr_t base = reinterpret_cast<uintptr_t>(__ehdr_start);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - base);
}

// The host has no r0-r11 to save: they read as zero. lr is, as on the device, the address the
// crash call returns to, given as its offset in the executable (see __vela_crash_image_address).
extern "C" __attribute__((noinline, noreturn)) void
__vela_crash_implementation(const char* message) {
    __disable_irq();
    __vela_check_message = message;
    for (int i = 0; i < 12; i++) {
        __vela_check_registers[i] = 0;
    }
    __vela_check_registers[12] = __vela_crash_image_address(__builtin_return_address(0));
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
