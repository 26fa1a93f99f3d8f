#include "led_driver.h"

#include <core/check.h>

#include <string.h>

static_assert(LED_DRIVER_WIRE_BYTES == 13824 && LED_DRIVER_REG_BYTES == 40);
static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg4) == 2);

namespace {

// A nibble of four clocks spread onto the even bits (first clock in the top pair of the byte);
// the latch takes the odd bits. A table: the frame encoding runs this 13 824 times.
constexpr uint8_t spread(unsigned nibble) {
    uint8_t byte = 0;
    for (unsigned k = 0; k < 4; ++k)
        byte |= uint8_t(((nibble >> k) & 1u) << (2 * k));
    return byte;
}
constexpr uint8_t kSpread[16] = {
    spread(0),
    spread(1),
    spread(2),
    spread(3),
    spread(4),
    spread(5),
    spread(6),
    spread(7),
    spread(8),
    spread(9),
    spread(10),
    spread(11),
    spread(12),
    spread(13),
    spread(14),
    spread(15)};

uint8_t pack_clocks(unsigned data, unsigned latch) {
    return uint8_t(kSpread[data & 0xFu] | kSpread[latch & 0xFu] << 1);
}

void encode_data(uint8_t* out, uint16_t data) {
    out[0] = kSpread[data >> 12];
    out[1] = kSpread[(data >> 8) & 0xFu];
    out[2] = kSpread[(data >> 4) & 0xFu];
    out[3] = kSpread[data & 0xFu];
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
            encode_data(words, gamma_lut[px[0]]);
            encode_data(words + 4, gamma_lut[px[1]]);
            encode_data(words + 8, gamma_lut[px[2]]);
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
