/*
 * Drives the supply pin as an output while its EXTI line keeps watching the same pin.
 * Initialisation sets up the edges first and then changes only the pin mode; attaching or enabling
 * the interrupt discards old edges before unmasking, so the callback does not fire for them.
 */
#include "vela_hal_display.h"

#include <core/check.h>
#include <core/critical.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

#include <stm32u5xx.h>

namespace {

const GpioPin* pin() {
    return &gpio_front_display_power_en;
}

uint32_t line_bit() {
    return 1u << vela_hal_gpio_get_pin_num(pin());
}

void drop_pending_edges() {
    // These registers clear on writing 1, so a plain assignment leaves other lines' pending edges
    // alone.
    EXTI->RPR1 = line_bit();
    EXTI->FPR1 = line_bit();
}

} // namespace

void vela_hal_display_power_pin_init(void) {
    vela_hal_gpio_init(pin(), GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    vela_hal_display_power_pin_interrupt_disable();
    // Set the level before the pin becomes an output, so it starts high.
    vela_hal_gpio_write(pin(), true);
    // Output mode by hand: a new GPIO set-up as output would clear the line's edge triggers.
    const uint32_t n = vela_hal_gpio_get_pin_num(pin());
    // MODER is shared by the whole port, so its read-modify-write must not be interrupted.
    VELA_CRITICAL_ENTER();
    pin()->port->MODER = (pin()->port->MODER & ~(3u << (2 * n))) | (1u << (2 * n));
    VELA_CRITICAL_EXIT();
    drop_pending_edges();
}

void vela_hal_display_power_enable(void) {
    vela_hal_gpio_write(pin(), true);
}

void vela_hal_display_power_disable(void) {
    vela_hal_gpio_write(pin(), false);
}

bool vela_hal_display_power_pin_read(void) {
    return vela_hal_gpio_read(pin());
}

void vela_hal_display_power_pin_attach_callback(
    VelaHalDisplayPowerCallback callback, void* context) {
    vela_check(callback);
    drop_pending_edges();
    vela_hal_gpio_add_int_callback(pin(), callback, context);
}

void vela_hal_display_power_pin_interrupt_enable(void) {
    drop_pending_edges();
    vela_hal_gpio_enable_int_callback(pin());
}

void vela_hal_display_power_pin_interrupt_disable(void) {
    vela_hal_gpio_disable_int_callback(pin());
}
