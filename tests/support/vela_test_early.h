// The early bring-up that tests of the clocks, buses, pins, serial ports and interrupts stand on
// (the same calls, in the same order, as the firmware's early initialisation), for
// Options::before_scheduler or the start of a body.
#pragma once

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_resources.h>

namespace vela_test {

inline void early_bring_up() {
    vela_hal_cortex_init_early();
    vela_hal_clock_init_early();
    vela_hal_bus_init_early();
    vela_hal_resources_init_early();
}

} // namespace vela_test
