// Ticks, delays and kernel state queries. See kernel.h for the contract.
#include <core/kernel.h>

#include <core/check.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vela_hal_cpu.h>
#include <vela_reg.h>

static inline bool in_interrupt(void) {
    return __get_IPSR() != 0;
}

bool vela_kernel_is_irq_or_masked(void) {
    if (in_interrupt())
        return true;
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return false;
    return __get_PRIMASK() != 0;
}

bool vela_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vela_get_tick(void) {
    if (in_interrupt() || __get_PRIMASK() != 0)
        return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

uint32_t vela_ms_to_ticks(uint32_t ms) {
    return ms;
}

void vela_delay_tick(uint32_t ticks) {
    vela_check(!vela_kernel_is_irq_or_masked());
    vela_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vela_delay_ms(uint32_t ms) {
    if (vela_kernel_is_irq_or_masked() || !vela_kernel_is_running()) {
        // Nothing can sleep here: spin, a millisecond at a time (ms * 1000 could overflow).
        for (uint32_t i = 0; i < ms; i++) {
            vela_delay_us(1000);
        }
        return;
    }
    // One tick more, so that at least ms pass whatever the phase of the tick.
    if (ms > 0 && ms < 0xFFFFFFFEU)
        ms++;
    vela_delay_tick(ms);
}

void vela_delay_us(uint32_t us) {
    const uint32_t cycles_per_us = vela_hal_cpu_get_cycles_per_us();
    vela_check(us < 0xFFFFFFFFU / cycles_per_us);
    const uint32_t start = vela_hal_cpu_get_cycle_count();
    const uint32_t cycles = us * cycles_per_us;
    while (vela_hal_cpu_get_cycle_count() - start < cycles) {
    }
}
