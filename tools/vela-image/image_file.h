// The toolkit's image files (".image"): a 12-byte header (magic 0x19, colour format, flags,
// width, height, stride, reserved; little-endian) and the pixel data. Indexed formats (I1 .. I8)
// start with a palette of 2^bpp entries of blue, green, red, alpha; index and alpha-only rows
// (A1 .. A8) pack their pixels from the most significant bit on; RGB888 is blue, green, red;
// ARGB8888 and XRGB8888 blue, green, red, alpha (0xFF); RGB565 a little-endian word per pixel
// (red in the top 5 bits); ARGB8565 that word and alpha; RGB565A8 the RGB565 rows, then a plane
// of one alpha byte per pixel (stride = width).
#pragma once

#include <picture.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vela_image {

constexpr uint8_t kMagic = 0x19;
constexpr size_t kHeaderSize = 12;

enum class Format : uint8_t {
    I1 = 0x07,
    I2 = 0x08,
    I4 = 0x09,
    I8 = 0x0A,
    A1 = 0x0B,
    A2 = 0x0C,
    A4 = 0x0D,
    A8 = 0x0E,
    RGB888 = 0x0F,
    ARGB8888 = 0x10,
    XRGB8888 = 0x11,
    RGB565 = 0x12,
    ARGB8565 = 0x13,
    RGB565A8 = 0x14,
};

// Every format, in the order of their codes; names as --format takes them.
const std::vector<Format>& formats();
const char* format_name(Format format);
std::optional<Format> parse_format(const std::string& name);

// A picture of 4 channels (red, green, blue, alpha) as an image file. Refused, with the reason
// in error: a size outside 1 .. 65535, more colours than an indexed format holds, transparent
// pixels for a format without alpha. RGB565 colours and alpha-only levels are rounded.
std::optional<std::vector<uint8_t>>
encode(const vela_picture::Picture& rgba, Format format, std::string* error);

// An image file as 4 channels; alpha-only formats give white pixels. Refused, with the reason:
// a header that is not 0x19, an unknown or compressed format, a size that does not match.
std::optional<vela_picture::Picture> decode(const std::vector<uint8_t>& file, std::string* error);

} // namespace vela_image
