// The crash path: save the caller's state, print the report through the raw log output, then
// reboot (storing the fault data) or halt, as vela_crash_handler decides.
#include <core/check.h>

#include <core/check_i.h>
#include <core/log.h>
#include <core/memmgr_heap.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>

extern "C" {

const char* volatile __vela_check_message;
uint32_t __vela_check_registers[13];
const char __vela_crash_no_message_text[] = "Check serial logs";

} // extern "C"

namespace {

// Set while the report is written: a crash inside the report itself (a fault in a sink, the heap
// figures before the heap exists) must not recurse; it goes straight to reboot or halt.
bool g_crashing = false;

const char* message_text(const char* message) {
    switch (reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "vela_assert failed";
    case 2:
        return "vela_check failed";
    default:
        return message;
    }
}

void put_origin(uint32_t exception) {
    if (exception != 0) {
        vela_log_puts("[ISR ");
        const char* name = vela_hal_interrupt_get_name(static_cast<uint8_t>(exception));
        if (name) {
            vela_log_puts(name);
        } else {
            vela_log_putu32(exception);
        }
        vela_log_puts("] ");
        return;
    }
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    vela_log_puts("[");
    vela_log_puts(task ? pcTaskGetName(task) : "main");
    vela_log_puts("] ");
}

void put_report(const char* text, uint32_t exception) {
    vela_log_puts("\r\n\x1b[0;31m[CRASH]");
    put_origin(exception);
    vela_log_puts(text);
    for (uint32_t i = 0; i < 12; i++) {
        vela_log_puts("\r\n\tr");
        vela_log_putu32(i);
        vela_log_puts(" : ");
        vela_log_puthex32(__vela_check_registers[i]);
    }
    vela_log_puts("\r\n\tlr : ");
    vela_log_puthex32(__vela_check_registers[12]);
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    // No watermark in an exception; none either before the kernel has a task to ask about.
    if (exception == 0 && task) {
        vela_log_puts("\r\n\tstack watermark: ");
        vela_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * 4));
    }
    vela_log_puts("\r\n\t     heap total: ");
    vela_log_putu32(static_cast<uint32_t>(xPortGetTotalHeapSize()));
    vela_log_puts("\r\n\t      heap free: ");
    vela_log_putu32(static_cast<uint32_t>(xPortGetFreeHeapSize()));
    vela_log_puts("\r\n\t heap watermark: ");
    vela_log_putu32(static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    vela_log_puts("\r\n\n");
}

bool message_in_flash(const char* message) {
    uintptr_t address = reinterpret_cast<uintptr_t>(message);
    return address >= vela_hal_flash_get_base() && address <= vela_hal_flash_get_free_end_address();
}

} // namespace

extern "C" __attribute__((noreturn)) void __vela_crash_report(void) {
    bool nested = g_crashing;
    g_crashing = true;
    uint32_t exception = __get_IPSR();
    const char* text = message_text(__vela_check_message);
    if (!nested) {
        put_report(text, exception);
    }

    bool debug = (DCB->DHCSR & DCB_DHCSR_C_DEBUGEN_Msk) != 0; // a debugger is connected
    if (vela_crash_handler(debug)) {
        const char* fault = message_in_flash(text) ? text : __vela_crash_no_message_text;
        vela_hal_nvm_set_fault_data(vela_mem_image_address(fault));
        vela_log_puts("\r\nRebooting system.\r\n");
        vela_log_puts("\x1b[0m\r\n");
        vela_hal_power_reset();
    }
    vela_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vela_log_puts("\x1b[0m\r\n");
    vela_hal_debug_enable();
    __vela_crash_halt(debug);
}

extern "C" {

// The C library's abnormal end and its assertion hooks (glibc and newlib spellings).
__attribute__((noreturn)) void abort(void) {
    vela_crash("AbortHandler");
}

__attribute__((noreturn)) void
__assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) {
    vela_crash(assertion);
}

__attribute__((noreturn)) void
__assert_func(const char* file, int line, const char* function, const char* assertion) {
    vela_crash(assertion);
}

// The kernel's configASSERT.
void vela_kernel_assert_failed(const char* file, int line) {
    vela_crash("FreeRTOS Assert");
}

} // extern "C"
