#include "led_driver.h"

#include <core/check.h>

#include <string.h>

static_assert(LED_DRIVER_WIRE_BYTES == 13824 && LED_DRIVER_REG_BYTES == 40);
static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg4) == 2);

namespace {

// Four clocks of data and latch bits (first clock in the top pair of the byte).
uint8_t pack_clocks(unsigned data, unsigned latch) {
    uint8_t byte = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned shift = 3 - k;
        byte |= uint8_t(((data >> shift) & 1u) << (2 * shift));
        byte |= uint8_t(((latch >> shift) & 1u) << (2 * shift + 1));
    }
    return byte;
}

} // namespace

void led_driver_encode_word(uint8_t* out, uint16_t data, unsigned latch_clocks) {
    vela_check(out);
    vela_check(latch_clocks <= 16);
    const uint32_t latch = latch_clocks ? 0xFFFFu >> (16 - latch_clocks) : 0;
    for (unsigned b = 0; b < 4; ++b) {
        const unsigned shift = 12 - 4 * b;
        out[b] = pack_clocks((data >> shift) & 0xFu, (latch >> shift) & 0xFu);
    }
}

void led_driver_encode_buffer(
    uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut) {
    vela_check(out && frame && gamma_lut && index_lut);
    for (unsigned i = 0; i < LED_DRIVER_PIXELS; ++i) {
        const uint8_t* px = frame + 3u * index_lut[i];
        uint8_t* words = out + 3u * LED_DRIVER_WORD_BYTES * i;
        const bool latch = i % 3 == 2;
        if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
            memset(words, 0, 3 * LED_DRIVER_WORD_BYTES);
        } else {
            led_driver_encode_word(words, gamma_lut[px[0]], 0);
            led_driver_encode_word(words + 4, gamma_lut[px[1]], 0);
            led_driver_encode_word(words + 8, gamma_lut[px[2]], 0);
        }
        if (latch)
            words[11] |= 0x02u; // the latch on the group's last clock
    }
}

void led_driver_encode_reg(uint8_t* out, LedDriverCommand cmd, const uint16_t* data) {
    vela_check(out && data);
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    uint8_t* group = out + LED_DRIVER_WORD_BYTES;
    for (unsigned copy = 0; copy < 3; ++copy) {
        for (unsigned w = 0; w < 3; ++w) {
            // the latch spreads over the group's last words when the command exceeds 16 clocks
            const unsigned from_end = 16 * (2 - w);
            unsigned clocks = 0;
            if (copy == 2 && unsigned(cmd) > from_end)
                clocks = unsigned(cmd) - from_end > 16 ? 16 : unsigned(cmd) - from_end;
            led_driver_encode_word(group + 4 * (3 * copy + w), data[2 - w], clocks);
        }
    }
}
