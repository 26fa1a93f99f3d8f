// Packing a luminance frame into the panel's 4-bit memory layout: the top four bits of each pixel,
// pixel 2i in the low nibble of byte i. Expected bytes are written out by hand.
#include <back_display_i.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

TEST(BackDisplayPack, Size) {
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

struct PairCase {
    uint8_t even, odd, packed;
};

TEST(BackDisplayPack, FirstPairOfPixels) {
    const PairCase cases[] = {
        {0x10, 0xF0, 0xF1}, // low nibble is the even pixel
        {0x9F, 0x00, 0x09}, // 0x9F keeps its top four bits: 9
        {0x0F, 0x0F, 0x00}, // 0x0F has none
        {0xFF, 0xFF, 0xFF},
        {0x00, 0x80, 0x80},
        {0x7E, 0x21, 0x27},
    };
    for (const PairCase& c : cases) {
        std::vector<uint8_t> frame(160 * 80, 0);
        frame[0] = c.even;
        frame[1] = c.odd;
        std::vector<uint8_t> packed(6400, 0xAA);
        back_display_pack(packed.data(), frame.data());
        EXPECT_EQ(packed[0], c.packed) << int(c.even) << ", " << int(c.odd);
        EXPECT_EQ(packed[1], 0x00);
    }
}

// Row-major, 80 bytes a row: pixel (x, y) is in byte y * 80 + x / 2.
TEST(BackDisplayPack, LastPixelsOfEachRowLandInTheRowsLastByte) {
    std::vector<uint8_t> frame(160 * 80, 0);
    frame[1 * 160 + 158] = 0x30; // row 1, the last pair
    frame[1 * 160 + 159] = 0xC0;
    frame[79 * 160 + 159] = 0xE5; // the frame's last pixel
    std::vector<uint8_t> packed(6400, 0xAA);
    back_display_pack(packed.data(), frame.data());
    EXPECT_EQ(packed[80 + 79], 0xC3);
    EXPECT_EQ(packed[6399], 0xE0);
    EXPECT_EQ(packed[80 + 78], 0x00);
}

} // namespace
