// Expected pictures written by hand in the toolkit's tests: a colour, its luminance by the rule
// (77 R + 151 G + 28 B) >> 8 written out here, and putting it into an RGB or a grey picture.
#pragma once

#include "picture.h"

#include <cstdint>

namespace lvgl_test {

struct Rgb {
    uint8_t r, g, b;
};

inline Rgb rgb_of(uint32_t hex) {
    return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)};
}

inline uint8_t grey_of(Rgb c) {
    return uint8_t((77 * c.r + 151 * c.g + 28 * c.b) >> 8);
}

inline void put(vela_picture::Picture& p, int x, int y, Rgb c) {
    uint8_t* px = p.at(x, y);
    if (p.channels == 3) {
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
    } else {
        px[0] = grey_of(c);
    }
}

inline void fill(vela_picture::Picture& p, int x1, int y1, int x2, int y2, Rgb c) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            put(p, x, y, c);
}

} // namespace lvgl_test
