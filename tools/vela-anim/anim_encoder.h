// Writing animation files (".anim") from frames of 4-channel pixels: each frame is stored as the
// pixels that changed from the previous one (the first frame whole), with the smallest of the
// mask encodings (fully black, fully white, RLE first black or first white, bitmap) and pixel
// encodings (raw, RLE, QOI chunks) unless the caller forces one. Sections other than "default"
// (which spans every frame and comes first) are named frame ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vela_anim {

enum class ColorFormat : uint8_t { Bgr888 = 0, Gray4 = 1, Bgra8888 = 2 };
enum class MaskEncoding : int {
    FullyBlack = 0,
    FullyWhite = 1,
    RleFirstBlack = 2,
    RleFirstWhite = 3,
    Bitmap = 4
};
enum class PixelEncoding : int { Raw = 0, Rle = 1, QoiLike = 2 };

struct Section {
    std::string name;
    uint32_t first;
    uint32_t last; // inclusive
};

struct Input {
    int width = 0;
    int height = 0;
    ColorFormat format = ColorFormat::Bgra8888;
    int fps = 10;
    std::vector<std::vector<uint8_t>> frames; // red, green, blue, alpha per pixel, row-major
    std::vector<Section> sections;            // besides "default"
    // Forced encodings (tests, comparisons); a forced mask applies from the second frame on,
    // and only where it can describe the frame's changes.
    std::optional<MaskEncoding> mask;
    std::optional<PixelEncoding> pixels;
};

struct FrameChoice {
    MaskEncoding mask;
    PixelEncoding pixels;
    size_t bytes; // header, mask and pixel data
};

struct Output {
    std::vector<uint8_t> file;
    std::vector<FrameChoice> frames;
};

// Refused, with the reason in error: sizes outside 1 .. 255, frames of another size, fps outside
// 1 .. 255, transparent pixels in a format without alpha, bad section ranges or names, a frame
// that no encoding fits into 65535 bytes.
std::optional<Output> encode(const Input& input, std::string* error);

// The pixel a frame buffer shows for an input pixel in a format (red, green, blue, alpha).
void quantize(ColorFormat format, const uint8_t* rgba, uint8_t* out);

const char* color_format_name(ColorFormat format);
std::optional<ColorFormat> parse_color_format(const std::string& name);
std::optional<MaskEncoding> parse_mask_encoding(const std::string& name);
std::optional<PixelEncoding> parse_pixel_encoding(const std::string& name);

} // namespace vela_anim
