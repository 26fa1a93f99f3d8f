// Running the converter and reading its C output with regular expressions over the text it writes.
#include "font_conv.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace font_conv {

// Runs the npm font converter through node in a shell and turns the C source it writes into a
// CFont that other results can be compared with. The order of use is ready, then run to write a
// file, then read_file or parse_c on what it wrote, then CFont::pixels for one letter's bytes.
// Parsing is a pattern search, not a C parser, so it depends on the converter's exact spelling.
// parse_c appends to its CFont, which must therefore start empty.
std::string oracle_dir() {
    return FONT_CONV_ORACLE_DIR;
}

namespace {

std::string script() {
    return oracle_dir() + "/node_modules/lv_font_conv/lv_font_conv.js";
}

// Base 0 lets the prefix choose the radix, so "-3, 0x1F" gives -3 and 31. The hexadecimal
// alternative has to come first in the pattern, or 0x1F would be read as 0 and then 1.
std::vector<long> numbers(const std::string& text) {
    std::vector<long> out;
    static const std::regex number(R"(-?(0x[0-9a-fA-F]+|[0-9]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator();
         ++it)
        out.push_back(std::stol(it->str(), nullptr, 0));
    return out;
}

// The numbers between "NAME[] =" and the next "};", comments left out.
bool array(const std::string& text, const std::string& name, std::vector<long>* out) {
    size_t at = text.find(name + "[] =");
    if (at == std::string::npos)
        return false;
    size_t open = text.find('{', at), close = text.find("};", at);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    std::string body = text.substr(open + 1, close - open - 1);
    // Without this the digits in a comment such as U+0041 would count as array values. The lazy
    // match ends at the nearest comment end, so numbers between two comments on a line survive.
    body = std::regex_replace(body, std::regex(R"(/\*.*?\*/)"), " ");
    *out = numbers(body);
    return true;
}

bool field(const std::string& text, const std::string& name, int* out) {
    std::smatch m;
    // Only a decimal literal matches; a field set to a macro counts as missing and leaves *out
    // alone.
    if (!std::regex_search(text, m, std::regex("\\." + name + R"(\s*=\s*(-?[0-9]+))")))
        return false;
    *out = std::stoi(m[1]);
    return true;
}

} // namespace

bool ready() {
    // The file check comes first, so no shell is started when the script is absent.
    struct stat st;
    return stat(script().c_str(), &st) == 0 && system("node --version >/dev/null 2>&1") == 0;
}

bool run(const std::string& args, const std::string& out) {
    // The converter's own messages are thrown away; the exit status alone tells success.
    std::string cmd = "node " + script() + " " + args + " -o " + out + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just like an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> CFont::pixels(uint32_t letter) const {
    auto it = glyph_of.find(letter);
    if (it == glyph_of.end())
        return {};
    const Glyph& g = glyphs[it->second];
    // Pixels are packed without row padding and rounded up to whole bytes: 3 x 3 at 1 bpp is 9
    // bits, (9 + 7) / 8 = 2 bytes.
    size_t n = (size_t(g.box_w) * g.box_h * bpp + 7) / 8;
    if (g.bitmap_index + n > bitmap.size())
        return {};
    return std::vector<uint8_t>(
        bitmap.begin() + g.bitmap_index, bitmap.begin() + g.bitmap_index + n);
}

bool parse_c(const std::string& text, CFont* f, std::string* why) {
    std::vector<long> v;
    if (!array(text, "glyph_bitmap", &v)) {
        *why = "no glyph_bitmap";
        return false;
    }
    for (long b : v)
        f->bitmap.push_back(uint8_t(b));
    // The bitmap carries one "U+XXXX" comment per glyph, in glyph id order.
    size_t start = text.find("glyph_bitmap[] =");
    std::string bitmap_part = text.substr(start, text.find("};", start) - start);
    static const std::regex letter(R"(/\* U\+([0-9A-F]+) )");
    // Ids start at 1 because glyph 0 is the reserved entry, which has no comment in the bitmap.
    uint32_t id = 1;
    for (auto it = std::sregex_iterator(bitmap_part.begin(), bitmap_part.end(), letter);
         it != std::sregex_iterator();
         ++it)
        f->glyph_of[uint32_t(std::stoul((*it)[1], nullptr, 16))] = id++;
    static const std::regex glyph(
        R"(\{\.bitmap_index = ([0-9]+), \.adv_w = ([0-9]+), \.box_w = ([0-9]+), \.box_h = ([0-9]+), \.ofs_x = (-?[0-9]+), \.ofs_y = (-?[0-9]+)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), glyph);
         it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        f->glyphs.push_back(
            {uint32_t(std::stoul(m[1])),
             uint32_t(std::stoul(m[2])),
             std::stoi(m[3]),
             std::stoi(m[4]),
             std::stoi(m[5]),
             std::stoi(m[6])});
    }
    // The extra one is the reserved glyph. A description the pattern above failed to match also
    // shows up here.
    if (f->glyphs.size() != f->glyph_of.size() + 1) {
        *why = "glyph descriptions and bitmap comments disagree";
        return false;
    }
    if (!field(text, "line_height", &f->line_height) || !field(text, "base_line", &f->base_line) ||
        !field(text, "bpp", &f->bpp) || !field(text, "kern_scale", &f->kern_scale)) {
        *why = "a font field is missing";
        return false;
    }
    // Kerning comes as pairs or as classes; a font with neither still parses, with kern left
    // empty.
    std::vector<long> ids, values, left, right;
    if (array(text, "kern_pair_glyph_ids", &ids) && array(text, "kern_pair_values", &values)) {
        for (size_t i = 0; i < values.size() && 2 * i + 1 < ids.size(); i++)
            if (values[i])
                f->kern[{uint32_t(ids[2 * i]), uint32_t(ids[2 * i + 1])}] = int(values[i]);
    } else if (
        array(text, "kern_left_class_mapping", &left) &&
        array(text, "kern_right_class_mapping", &right) &&
        array(text, "kern_class_values", &values)) {
        f->kern_by_classes = true;
        int right_cnt = 0;
        if (!field(text, "right_class_cnt", &right_cnt)) {
            *why = "no right_class_cnt";
            return false;
        }
        for (size_t a = 0; a < left.size(); a++)
            for (size_t b = 0; b < right.size(); b++) {
                // Class 0 means the glyph has no kerning on that side, so real classes count from
                // 1.
                if (left[a] == 0 || right[b] == 0)
                    continue;
                // One row per left class: with 3 right classes, left 2 and right 3 read entry (2 -
                // 1) * 3 + (3 - 1) = 5.
                long value = values[size_t((left[a] - 1) * right_cnt + (right[b] - 1))];
                if (value)
                    f->kern[{uint32_t(a), uint32_t(b)}] = int(value);
            }
    }
    return true;
}

} // namespace font_conv
