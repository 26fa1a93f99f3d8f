// Pixel data in the chunk coding of the QOI image format, without its file header and end
// marker: the previous pixel starts opaque black, the 64-entry index all zero.
#include "anim_file_i.h"

#include <string.h>

namespace {

// Expands QOI chunks into pixels stored blue, green, red, alpha. Each chunk updates the running
// pixel or repeats it, then the result goes into the index and is written out. All state lives in
// one call, so every frame's data decodes on its own.
struct Rgba {
    uint8_t r, g, b, a;
};

size_t index_of(const Rgba& p) {
    return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u;
}

} // namespace

bool anim_file_qoi_decode(
    const uint8_t* src, size_t src_len, uint8_t* dest, size_t max_pixels, size_t* pixels) {
    Rgba index[64];
    memset(index, 0, sizeof(index));
    Rgba px = {0, 0, 0, 255};
    size_t in = 0, out = 0;
    while (in < src_len) {
        const uint8_t b = src[in++];
        size_t repeat = 1;
        if (b == 0xFE) {
            if (src_len - in < 3)
                return false;
            px.r = src[in];
            px.g = src[in + 1];
            px.b = src[in + 2];
            in += 3;
        } else if (b == 0xFF) {
            if (src_len - in < 4)
                return false;
            px = Rgba{src[in], src[in + 1], src[in + 2], src[in + 3]};
            in += 4;
        } else if ((b >> 6) == 0) {
            px = index[b & 0x3F];
        } else if ((b >> 6) == 1) {
            // Each 2-bit field holds a difference of -2 to 1, stored plus 2; the cast wraps modulo
            // 256, so 0 with a difference of -1 becomes 255.
            px.r = (uint8_t)(px.r + ((b >> 4) & 3) - 2);
            px.g = (uint8_t)(px.g + ((b >> 2) & 3) - 2);
            px.b = (uint8_t)(px.b + (b & 3) - 2);
        } else if ((b >> 6) == 2) {
            if (in >= src_len)
                return false;
            const int dg = (b & 0x3F) - 32;
            const uint8_t rb = src[in++];
            px.r = (uint8_t)(px.r + dg + (rb >> 4) - 8);
            px.g = (uint8_t)(px.g + dg);
            px.b = (uint8_t)(px.b + dg + (rb & 0x0F) - 8);
        } else {
            // A run of 1 to 62 pixels, since 0xFE and 0xFF were taken above: 0xC4 repeats 5 times.
            repeat = (b & 0x3F) + 1u;
        }
        // Tested before writing; out never exceeds max_pixels, so the subtraction cannot wrap.
        if (repeat > max_pixels - out)
            return false;
        index[index_of(px)] = px;
        for (size_t i = 0; i < repeat; i++, out++) {
            uint8_t* d = dest + out * 4;
            d[0] = px.b;
            d[1] = px.g;
            d[2] = px.r;
            d[3] = px.a;
        }
    }
    *pixels = out;
    return true;
}
