#include "image_file.h"

#include <algorithm>
#include <map>

namespace vela_image {

namespace {

struct Layout {
    Format format;
    const char* name;
    int bpp; // bits per pixel of the rows (index or alpha bits for I* and A*)
    bool indexed;
    bool alpha_only;
    bool has_alpha; // the colour formats that keep alpha
};

const Layout kLayouts[] = {
    {Format::I1, "I1", 1, true, false, true},
    {Format::I2, "I2", 2, true, false, true},
    {Format::I4, "I4", 4, true, false, true},
    {Format::I8, "I8", 8, true, false, true},
    {Format::A1, "A1", 1, false, true, true},
    {Format::A2, "A2", 2, false, true, true},
    {Format::A4, "A4", 4, false, true, true},
    {Format::A8, "A8", 8, false, true, true},
    {Format::RGB888, "RGB888", 24, false, false, false},
    {Format::ARGB8888, "ARGB8888", 32, false, false, true},
    {Format::XRGB8888, "XRGB8888", 32, false, false, false},
    {Format::RGB565, "RGB565", 16, false, false, false},
    {Format::ARGB8565, "ARGB8565", 24, false, false, true},
    {Format::RGB565A8, "RGB565A8", 16, false, false, true},
};

const Layout* layout_of(uint8_t code) {
    for (const Layout& l : kLayouts)
        if (uint8_t(l.format) == code)
            return &l;
    return nullptr;
}

size_t stride_of(const Layout& l, size_t width) {
    return (width * l.bpp + 7) / 8;
}

size_t palette_entries(const Layout& l) {
    return l.indexed ? size_t(1) << l.bpp : 0;
}

// Bytes after the header.
size_t data_size(const Layout& l, size_t width, size_t height) {
    size_t size = palette_entries(l) * 4 + stride_of(l, width) * height;
    if (l.format == Format::RGB565A8)
        size += width * height;
    return size;
}

void le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

uint32_t get16(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8;
}

// Packs a value of bpp bits at pixel x of a row, most significant bits first.
void put_bits(uint8_t* row, size_t x, int bpp, uint32_t value) {
    const size_t bit = x * bpp;
    row[bit / 8] |= uint8_t(value << (8 - bpp - bit % 8));
}

uint32_t get_bits(const uint8_t* row, size_t x, int bpp) {
    const size_t bit = x * bpp;
    return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
}

uint32_t scale(uint32_t v, uint32_t from_max, uint32_t to_max) {
    return (v * to_max + from_max / 2) / from_max;
}

uint16_t rgb565(const uint8_t* p) {
    return uint16_t(scale(p[0], 255, 31) << 11 | scale(p[1], 255, 63) << 5 | scale(p[2], 255, 31));
}

void from_rgb565(uint32_t v, uint8_t* p) {
    const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    p[0] = uint8_t(r << 3 | r >> 2);
    p[1] = uint8_t(g << 2 | g >> 4);
    p[2] = uint8_t(b << 3 | b >> 2);
}

} // namespace

const std::vector<Format>& formats() {
    static const std::vector<Format> all = [] {
        std::vector<Format> v;
        for (const Layout& l : kLayouts)
            v.push_back(l.format);
        return v;
    }();
    return all;
}

const char* format_name(Format format) {
    return layout_of(uint8_t(format))->name;
}

std::optional<Format> parse_format(const std::string& name) {
    for (const Layout& l : kLayouts)
        if (name == l.name)
            return l.format;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>>
encode(const vela_picture::Picture& rgba, Format format, std::string* error) {
    const Layout& l = *layout_of(uint8_t(format));
    const size_t w = size_t(rgba.width), h = size_t(rgba.height);
    if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF) {
        *error = "the picture must be 1 to 65535 pixels wide and high";
        return std::nullopt;
    }
    const size_t stride = stride_of(l, w);
    if (stride > 0xFFFF) {
        *error = "a row of " + std::to_string(stride) + " bytes does not fit the header";
        return std::nullopt;
    }
    if (!l.has_alpha)
        for (size_t i = 0; i < w * h; i++)
            if (rgba.pixels[i * 4 + 3] != 0xFF) {
                *error = std::string("the picture has transparent pixels and ") + l.name +
                         " has no alpha (ARGB8888 has)";
                return std::nullopt;
            }
    std::vector<uint8_t> file(kHeaderSize + data_size(l, w, h), 0);
    file[0] = kMagic;
    file[1] = uint8_t(format);
    le16(file, 4, uint32_t(w));
    le16(file, 6, uint32_t(h));
    le16(file, 8, uint32_t(stride));
    uint8_t* palette = file.data() + kHeaderSize;
    uint8_t* rows = palette + palette_entries(l) * 4;
    std::map<uint32_t, uint32_t> colours; // RGBA -> palette index
    for (size_t y = 0; y < h; y++) {
        uint8_t* row = rows + y * stride;
        for (size_t x = 0; x < w; x++) {
            const uint8_t* p = rgba.at(int(x), int(y));
            uint8_t* d = row + x * l.bpp / 8;
            if (l.indexed) {
                const uint32_t key = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
                auto it = colours.find(key);
                if (it == colours.end()) {
                    if (colours.size() == palette_entries(l)) {
                        *error = std::string("the picture has more than ") +
                                 std::to_string(palette_entries(l)) + " colours, the most " +
                                 l.name + " holds";
                        return std::nullopt;
                    }
                    const uint32_t index = uint32_t(colours.size());
                    uint8_t* e = palette + index * 4;
                    e[0] = p[2], e[1] = p[1], e[2] = p[0], e[3] = p[3];
                    it = colours.emplace(key, index).first;
                }
                put_bits(row, x, l.bpp, it->second);
            } else if (l.alpha_only) {
                put_bits(row, x, l.bpp, scale(p[3], 255, (1u << l.bpp) - 1));
            } else if (format == Format::RGB888) {
                d[0] = p[2], d[1] = p[1], d[2] = p[0];
            } else if (format == Format::ARGB8888 || format == Format::XRGB8888) {
                d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = p[3];
            } else {
                const uint16_t v = rgb565(p);
                d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
                if (format == Format::ARGB8565)
                    d[2] = p[3];
                else if (format == Format::RGB565A8)
                    rows[stride * h + y * w + x] = p[3];
            }
        }
    }
    return file;
}

std::optional<vela_picture::Picture> decode(const std::vector<uint8_t>& file, std::string* error) {
    if (file.size() < kHeaderSize) {
        *error = "shorter than the 12-byte header";
        return std::nullopt;
    }
    if (file[0] != kMagic) {
        *error = "the header does not start with 0x19";
        return std::nullopt;
    }
    const Layout* l = layout_of(file[1]);
    if (!l) {
        *error = "colour format " + std::to_string(file[1]) + " is not one this tool reads";
        return std::nullopt;
    }
    if (get16(file, 2) & 0x08) {
        *error = "the image is compressed";
        return std::nullopt;
    }
    const size_t w = get16(file, 4), h = get16(file, 6), stride = get16(file, 8);
    if (w == 0 || h == 0 || stride != stride_of(*l, w)) {
        *error = "width, height or stride do not fit the format";
        return std::nullopt;
    }
    if (file.size() != kHeaderSize + data_size(*l, w, h)) {
        *error = std::to_string(file.size()) + " bytes where the header says " +
                 std::to_string(kHeaderSize + data_size(*l, w, h));
        return std::nullopt;
    }
    vela_picture::Picture out(int(w), int(h), 4);
    const uint8_t* palette = file.data() + kHeaderSize;
    const uint8_t* rows = palette + palette_entries(*l) * 4;
    for (size_t y = 0; y < h; y++) {
        const uint8_t* row = rows + y * stride;
        for (size_t x = 0; x < w; x++) {
            uint8_t* p = out.at(int(x), int(y));
            const uint8_t* s = row + x * l->bpp / 8;
            if (l->indexed) {
                const uint8_t* e = palette + get_bits(row, x, l->bpp) * 4;
                p[0] = e[2], p[1] = e[1], p[2] = e[0], p[3] = e[3];
            } else if (l->alpha_only) {
                p[0] = p[1] = p[2] = 0xFF;
                p[3] = uint8_t(scale(get_bits(row, x, l->bpp), (1u << l->bpp) - 1, 255));
            } else if (l->format == Format::RGB888) {
                p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = 0xFF;
            } else if (l->format == Format::ARGB8888) {
                p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = s[3];
            } else if (l->format == Format::XRGB8888) {
                p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = 0xFF;
            } else {
                from_rgb565(s[0] | uint32_t(s[1]) << 8, p);
                p[3] = l->format == Format::ARGB8565   ? s[2]
                       : l->format == Format::RGB565A8 ? rows[stride * h + y * w + x]
                                                       : 0xFF;
            }
        }
    }
    return out;
}

} // namespace vela_image
