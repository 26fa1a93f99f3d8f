// The frame format: the panel's size and the packing to its 4-bit memory (pure functions).
#include "back_display_i.h"

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

void back_display_pack(uint8_t* packed, const uint8_t* luminance) {
    for (size_t i = 0; i < SSD1320_FRAME_BYTES; ++i) {
        const uint8_t even = luminance[2 * i] >> 4;
        const uint8_t odd = luminance[2 * i + 1] >> 4;
        packed[i] = uint8_t(even | (odd << 4));
    }
}
