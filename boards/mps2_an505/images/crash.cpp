// A crash from a service with every register set to a known value, so the report's registers are
// seen to be the caller's own.
#include <firmware_applications.h>

extern "C" {
extern const char qemu_crash_text[];
const char qemu_crash_text[] = "QEMU crash test";
__attribute__((noreturn)) void __vela_crash_implementation(void);
__attribute__((naked, noreturn)) void crash_with_known_registers(void);
}

// r0-r11 = 0xc0de0000 + n * 0x1111; the message goes in r12 as vela_crash passes it.
void crash_with_known_registers(void) {
    __asm volatile("ldr r0, =0xc0de0000\n"
                   "ldr r1, =0xc0de1111\n"
                   "ldr r2, =0xc0de2222\n"
                   "ldr r3, =0xc0de3333\n"
                   "ldr r4, =0xc0de4444\n"
                   "ldr r5, =0xc0de5555\n"
                   "ldr r6, =0xc0de6666\n"
                   "ldr r7, =0xc0de7777\n"
                   "ldr r8, =0xc0de8888\n"
                   "ldr r9, =0xc0de9999\n"
                   "ldr r10, =0xc0deaaaa\n"
                   "ldr r11, =0xc0debbbb\n"
                   "ldr r12, =qemu_crash_text\n"
                   "bl __vela_crash_implementation\n");
}

namespace {

int32_t crash_service(void*) {
    crash_with_known_registers();
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {crash_service, "QemuCrash", "qemu_crash", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
