// The font converter of the npm package lv_font_conv (tests/toolbox/font_conv_oracle), run by the
// tests, and what its C output says about a font: the oracle the binary font loader is held to.
#pragma once

#include "lvgl.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace font_conv {

// Runs the converter with args (font, ranges, size, bpp, format) writing out; false on failure.
bool run(const std::string& args, const std::string& out);
// True when node and the converter are installed.
bool ready();
std::string oracle_dir();
std::vector<uint8_t> read_file(const std::string& path);

struct Glyph {
    uint32_t bitmap_index;
    uint32_t adv_w; // 1/16 pixels
    int box_w, box_h, ofs_x, ofs_y;
};

// A font as the converter's "--format lvgl" C source spells it out.
struct CFont {
    std::vector<uint8_t> bitmap;
    std::vector<Glyph> glyphs;             // [0] reserved
    std::map<uint32_t, uint32_t> glyph_of; // letter -> glyph id
    int line_height = 0, base_line = 0, bpp = 0, kern_scale = 0;
    std::map<std::pair<uint32_t, uint32_t>, int> kern; // glyph ids -> value, non-zero only
    bool kern_by_classes = false;
    // The bytes of a glyph's pixels.
    std::vector<uint8_t> pixels(uint32_t letter) const;
};

// Parses the C source; false (with a reason in why) when a part is missing.
bool parse_c(const std::string& text, CFont* font, std::string* why);

} // namespace font_conv
