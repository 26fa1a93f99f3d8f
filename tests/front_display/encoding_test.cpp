// The LED driver chips' wire format and the front display's tables. Expected bytes are worked
// out by hand from the format (data on the even bits, latch on the odd bits, first clock in the
// top pair); gamma values come from an independent float32 program (literals below).
#include <front_display_driver.h>
#include <led_driver.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace {

TEST(LedDriverWire, WordsPutDataOnEvenBitsAndTheLatchOnOddBits) {
    struct Case {
        uint16_t data;
        unsigned latch;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        // nibbles A, 5, C, 3: 1010 -> 0x44, 0101 -> 0x11, 1100 -> 0x50, 0011 -> 0x05
        {0xA5C3, 0, {0x44, 0x11, 0x50, 0x05}},
        // the latch on the last clock only: bit 1 of the last byte
        {0x0000, 1, {0x00, 0x00, 0x00, 0x02}},
        // pre-activation: the latch over the last 14 clocks (0011 1111 1111 1111)
        {0x0000, 14, {0x0A, 0xAA, 0xAA, 0xAA}},
        {0xFFFF, 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x1730, 4, {0x01, 0x15, 0x05, 0xAA}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        led_driver_encode_word(out, c.data, c.latch);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.bytes[i])
                << std::hex << c.data << " latch " << c.latch << " byte " << i;
    }
    // a VSYNC alone: one byte, latch high on its last three clocks
    EXPECT_EQ(LED_DRIVER_VSYNC_BYTE, 0x2Au);
}

TEST(LedDriverWire, RegisterWriteIsPreactivationThenThreeCopies) {
    const uint16_t data[3] = {0x7FFF, 0x73FF, 0x5FFF};
    uint8_t out[40] = {};
    led_driver_encode_reg(out, LedDriverCmdWriteCfg2, data);
    const std::vector<uint8_t> expected = {
        0x0A, 0xAA, 0xAA, 0xAA, // pre-activation
        0x11, 0x55, 0x55, 0x55, // 0x5FFF: 0101 1111 1111 1111
        0x15, 0x05, 0x55, 0x55, // 0x73FF
        0x15, 0x55, 0x55, 0x55, // 0x7FFF
        0x11, 0x55, 0x55, 0x55, 0x15, 0x05, 0x55, 0x55, 0x15, 0x55, 0x55, 0x55, 0x11,
        0x55, 0x55, 0x55, 0x15, 0x05, 0x55, 0x55, 0x15, 0x55, 0x5F, 0xFF, // the last word: latch
                                                                          // over its last 6 clocks
    };
    EXPECT_EQ(std::vector<uint8_t>(out, out + 40), expected);
}

TEST(LedDriverWire, BlackPixelIsTwelveZeroBytesWhateverTheGamma) {
    std::vector<uint16_t> gamma(256, 0x1234); // a table that maps 0 to something
    std::vector<uint16_t> index(LED_DRIVER_PIXELS);
    front_display_index_lut_generate(index.data());
    std::vector<uint8_t> frame(LED_DRIVER_FRAME_BYTES, 0);
    std::vector<uint8_t> wire(LED_DRIVER_WIRE_BYTES, 0xEE);
    led_driver_encode_buffer(wire.data(), frame.data(), gamma.data(), index.data());
    for (unsigned b = 0; b < 12; ++b)
        EXPECT_EQ(wire[b], 0u) << "byte " << b; // wire pixel 0: no latch
    // the third pixel of each group carries the latch on its last clock
    for (unsigned b = 24; b < 35; ++b)
        EXPECT_EQ(wire[b], 0u) << "byte " << b;
    EXPECT_EQ(wire[35], 0x02u);
    // one pixel (0x10, 0x20, 0x30) with a gamma table of i * 256 + i
    for (unsigned i = 0; i < 256; ++i)
        gamma[i] = uint16_t(i * 257);
    frame[3 * (15 * 72 + 48) + 0] = 0x10;
    frame[3 * (15 * 72 + 48) + 1] = 0x20;
    frame[3 * (15 * 72 + 48) + 2] = 0x30;
    led_driver_encode_buffer(wire.data(), frame.data(), gamma.data(), index.data());
    const std::vector<uint8_t> px = {
        0x01,
        0x00,
        0x01,
        0x00, // 0x1010
        0x04,
        0x00,
        0x04,
        0x00, // 0x2020
        0x05,
        0x00,
        0x05,
        0x00, // 0x3030
    };
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 12), px);
}

TEST(FrontDisplayTables, WireOrderServesThirdsRightFirst) {
    std::vector<uint16_t> index(LED_DRIVER_PIXELS);
    front_display_index_lut_generate(index.data());
    struct Case {
        unsigned wire, frame;
    };
    const Case cases[] = {
        {0, 15 * 72 + 48},
        {1, 15 * 72 + 24},
        {2, 15 * 72 + 0},
        {3, 14 * 72 + 48},  // the next triple: row 14
        {21, 8 * 72 + 48},  // the eighth triple: row 8
        {24, 0 * 72 + 48},  // the ninth: row 0
        {45, 7 * 72 + 48},  // the sixteenth: row 7
        {48, 15 * 72 + 49}, // then the next column
        {1151, 7 * 72 + 23},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index[c.wire], c.frame) << "wire pixel " << c.wire;
    std::set<uint16_t> seen(index.begin(), index.end());
    EXPECT_EQ(seen.size(), size_t(LED_DRIVER_PIXELS));
    EXPECT_EQ(*seen.rbegin(), LED_DRIVER_PIXELS - 1);
}

// Entries from an independent float32 program (ceilf(s * powf(i / 255.0f, g)), checked against
// the same in double: no entry differs).
TEST(FrontDisplayTables, GammaTableMatchesTheIndependentValues) {
    struct Entry {
        unsigned i;
        uint16_t at100, at50;
    };
    const Entry entries[] = {
        {0, 0, 0},
        {1, 1, 1},
        {2, 1, 1},
        {3, 1, 1},
        {10, 8, 7},
        {16, 29, 22},
        {32, 197, 134},
        {64, 1367, 841},
        {100, 4767, 2743},
        {128, 9514, 5275},
        {192, 29608, 15448},
        {200, 33193, 17213},
        {254, 64818, 32429},
        {255, 65535, 32768},
    };
    uint16_t at100[256], at50[256], above[256], zero[256];
    front_display_gamma_lut_generate(at100, 2.8f, 100);
    front_display_gamma_lut_generate(at50, 2.8f, 50);
    front_display_gamma_lut_generate(above, 2.8f, 180);
    front_display_gamma_lut_generate(zero, 2.8f, 0);
    for (const Entry& e : entries) {
        EXPECT_EQ(at100[e.i], e.at100) << "entry " << e.i << " at 100";
        EXPECT_EQ(at50[e.i], e.at50) << "entry " << e.i << " at 50";
    }
    EXPECT_EQ(std::set<uint16_t>(at100, at100 + 256).size(), 252u);
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(above[i], at100[i]) << "entry " << i << " above 100";
        EXPECT_EQ(zero[i], 0u) << "entry " << i << " at 0";
    }
}

} // namespace
