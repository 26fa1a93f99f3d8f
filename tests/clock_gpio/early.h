// The early bring-up the clock, bus and pin tests stand on (the same calls, in the same order,
// as the firmware's early initialisation).
#pragma once

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_resources.h>

inline void early_bring_up() {
    vela_hal_cortex_init_early();
    vela_hal_clock_init_early();
    vela_hal_bus_init_early();
    vela_hal_resources_init_early();
}
