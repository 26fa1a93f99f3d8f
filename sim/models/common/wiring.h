// A peripheral signal's pin on this board, and whether the signal reaches it: the pin must be in
// alternate-function mode with the peripheral's function number (the part's alternate-function
// table), as programmed in the GPIO model.
#pragma once

#include "board/schematic.h"
#include "models/gpio/gpio_model.h"

namespace sim {

inline bool pin_routed(const BoardPin& p, unsigned alt_fn) {
    return p.port != 0 && gpio::routed(p.port, p.pin, alt_fn);
}

} // namespace sim
