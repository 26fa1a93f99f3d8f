/* The front matrix's supply switch (pin gpio_front_display_power_en). The pin keeps its
 * external-interrupt edges on both directions while it is driven as an output, so the callback
 * sees the supply line's own changes and those forced from outside (a supply that trips).
 * Set-up, enable and disable are for threads; read is for anyone, the callback runs in the line's
 * interrupt. A second attach, or an attach of null, is a failed check. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VelaHalDisplayPowerCallback)(void* context);

/* Edges on both directions with a pull-up, then an output at high level; the line's interrupt
 * stays masked and any edge of the set-up is dropped. */
void vela_hal_display_power_pin_init(void);
void vela_hal_display_power_enable(void);
void vela_hal_display_power_disable(void);
/* The pin's input level (what the line really shows). */
bool vela_hal_display_power_pin_read(void);
/* Stores the callback and unmasks the line, dropping edges that came before. */
void vela_hal_display_power_pin_attach_callback(
    VelaHalDisplayPowerCallback callback, void* context);
void vela_hal_display_power_pin_interrupt_enable(void);
void vela_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
