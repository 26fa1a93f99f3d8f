/*
 * Pulses the co-processor's reset line while the boot-select line chooses what starts, and reports
 * sleep as allowed while the holder count is zero.
 */
#include "vela_hal_power_917.h"

#include <core/kernel.h>

#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

namespace {
constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootSelectHoldMs = 150;

struct VelaHalPower {
    volatile uint8_t insomnia; // holders that forbid sleep
};
VelaHalPower vela_hal_power = {0};
} // namespace

extern "C" bool vela_hal_power_sleep_available(void) {
    return vela_hal_power.insomnia == 0;
}

extern "C" void vela_hal_power_reset_917(bool to_dfu) {
    // Levels are set before the pins become outputs, so both lines start driving high rather than
    // with a short low pulse.
    vela_hal_gpio_write(&gpio_917_rst, true);
    vela_hal_gpio_write(&gpio_917_swo, true);
    vela_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    vela_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);

    // Boot-select low while the reset ends: the co-processor starts its boot loader.
    if (to_dfu)
        vela_hal_gpio_write(&gpio_917_swo, false);

    vela_hal_gpio_write(&gpio_917_rst, false);
    vela_delay_ms(kResetPulseMs);
    vela_hal_gpio_write(&gpio_917_rst, true);

    // Keeps boot select driven low for a while after reset has risen, before the pin is released.
    if (to_dfu)
        vela_delay_ms(kBootSelectHoldMs);

    vela_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    vela_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
}
