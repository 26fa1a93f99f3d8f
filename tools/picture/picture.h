/* Pictures as PNG files (stb_image_write / stb_image from libstb-dev), for tests and people on
 * the host only. A picture is grey (1 channel) or RGB (3 channels), rows top to bottom.
 * compare_to_png: on any difference it writes NAME.actual.png and NAME.diff.png beside the
 * expected NAME.png (differing pixels red, equal ones a dim grey of the expected picture) and its
 * message names both files, the count of differing pixels and the first one. */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vela_picture {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 3 RGB
    std::vector<uint8_t> pixels;

    Picture() = default;
    Picture(int w, int h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c) {}
    uint8_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * channels]; }
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

// A frame buffer of 3-byte pixels stored blue, green, red.
Picture from_bgr888(const uint8_t* buf, int width, int height);
// A frame buffer of 1-byte luminance pixels.
Picture from_l8(const uint8_t* buf, int width, int height);

bool write_png(const std::string& path, const Picture& picture);
std::optional<Picture> read_png(const std::string& path);

struct Comparison {
    bool equal = false;
    std::string message;
};

// Any PNG as 4 channels (red, green, blue, alpha), for the asset tools; write_png takes those too.
std::optional<Picture> read_png_rgba(const std::string& path);

Comparison compare(const Picture& expected, const Picture& actual);
Comparison compare_to_png(const std::string& expected_path, const Picture& actual);

} // namespace vela_picture
