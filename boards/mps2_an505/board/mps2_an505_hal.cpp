// The hardware layer on the emulated board: the parts of the product's layer the core calls,
// for a board that has a UART and the processor core and nothing else. It has no persistent
// storage, so the flags live in RAM (all clear: a crash reboots, and the emulator's -no-reboot
// ends the run), and no flash: the image's own SRAM stands in as the flash range the crash report
// checks its message against.
#include "mps2_an505.h"

#include <core/log.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>

#include <vela_hal.h>
#include <vela_hal_cpu.h>
#include <vela_hal_debug.h>
#include <vela_hal_flash.h>
#include <vela_hal_mpu.h>
#include <vela_hal_nvm.h>
#include <vela_hal_os.h>
#include <vela_hal_power.h>

// The board's processor clock, which also drives SysTick (CLKSOURCE = processor clock). Measured
// on the emulator with -icount (one instruction per virtual nanosecond): 2,000,000 instructions
// take SysTick 40,000 counts down.
uint32_t SystemCoreClock = 20000000u;

namespace {

constexpr size_t kImageBase = 0x10000000u;
constexpr size_t kImageEnd = 0x10400000u;

uint32_t fault_data = 0;

void uart_sink(const uint8_t* data, size_t size, void*) {
    mps2_an505_uart_write(data, size);
}

} // namespace

extern "C" {

void vela_hal_init_early(void) {
    mps2_an505_uart_init();
    vela_log_add_handler(VelaLogHandler{uart_sink, nullptr});
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_USGFAULTENA_Msk;
    vela_hal_mpu_init_early();
    vela_hal_os_init();
}

void vela_hal_deinit_early(void) {}

void vela_hal_init(void) {
    vela_log_print_format(VelaLogLevelInfo, "Mps2An505", "Init OK");
}

bool vela_hal_nvm_is_flag_set(VelaHalNvmFlag flag) {
    (void)flag;
    return false;
}

VelaHalNvmBootMode vela_hal_nvm_get_boot_mode(void) {
    return VelaHalNvmBootModeNormal;
}

void vela_hal_nvm_set_fault_data(uint32_t value) {
    fault_data = value;
}

uint32_t vela_hal_nvm_get_fault_data(void) {
    return fault_data;
}

// No cycle counter on this board: the tick count and SysTick's down-counter make one, exact as
// long as the tick interrupt is not held off for more than a period.
uint32_t vela_hal_cpu_get_cycle_count(void) {
    const uint32_t period = SysTick->LOAD + 1u;
    uint32_t ticks;
    uint32_t value;
    do {
        ticks = xTaskGetTickCount();
        value = SysTick->VAL;
    } while (ticks != xTaskGetTickCount());
    return ticks * period + (period - 1u - value);
}

uint32_t vela_hal_cpu_get_cycles_per_us(void) {
    return SystemCoreClock / 1000000u;
}

size_t vela_hal_flash_get_base(void) {
    return kImageBase;
}

size_t vela_hal_flash_get_free_end_address(void) {
    return kImageEnd;
}

void vela_hal_power_reset(void) {
    __DSB();
    SCB->AIRCR = (0x5FAu << SCB_AIRCR_VECTKEY_Pos) | SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    for (;;) {
    }
}

void vela_hal_debug_enable(void) {}
void vela_hal_debug_disable(void) {}

} // extern "C"
