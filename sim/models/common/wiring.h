// A peripheral signal's pin on this board, and whether the signal reaches it: the pin must be in
// alternate-function mode with the peripheral's function number (the part's alternate-function
// table), as programmed in the GPIO model.
#pragma once

#include "models/gpio/gpio_model.h"

namespace sim {

struct BoardPin {
    char port = 0; // 'A'..'J'; 0: the signal is not wired on this board
    unsigned pin = 0;
};

inline bool pin_routed(const BoardPin& p, unsigned alt_fn) {
    return p.port != 0 && gpio::routed(p.port, p.pin, alt_fn);
}

} // namespace sim
