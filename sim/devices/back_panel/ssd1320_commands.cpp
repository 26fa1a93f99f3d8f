#include "devices/back_panel/ssd1320_commands.h"

namespace sim::back_panel {

std::optional<unsigned> parameter_count(uint8_t command) {
    switch (command) {
    case 0xA0: // segment remap off / on
    case 0xA1:
    case 0xA4: // follow the memory / all pixels on
    case 0xA5:
    case 0xA6: // normal / inverse
    case 0xA7:
    case 0xAE: // display off / on
    case 0xAF:
    case 0xBF: // linear grey table
    case 0xC0: // COM scan normal / remapped
    case 0xC8:
        return 0;
    case 0x20: // memory addressing mode
    case 0x25: // portrait mode
    case 0x81: // contrast
    case 0xA2: // start line
    case 0xA8: // multiplex ratio
    case 0xAD: // IREF
    case 0xBC: // pre-charge voltage
    case 0xD3: // display offset
    case 0xD5: // clock divide / oscillator
    case 0xD9: // phase length
    case 0xDA: // segment pins configuration
    case 0xDB: // VCOMH
    case 0xFD: // command lock
        return 1;
    case 0x21: // column window
    case 0x22: // row window
        return 2;
    case 0xD8: // display enhancement
        return 3;
    case 0xBE: // grey table GS1..GS15
        return 15;
    default:
        return std::nullopt;
    }
}

} // namespace sim::back_panel
