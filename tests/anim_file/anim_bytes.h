// Animation files put together byte by byte from the format's layout, for the tests: the 34-byte
// header, section records (12 bytes and a NUL-terminated name) and frames (a 5-byte header, the
// mask, the pixel data). Nothing here uses the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace anim_bytes {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t joint; // mask encoding << 4 | pixel encoding
    uint16_t mask_bits;
    Bytes mask;
    Bytes pixels;
};

struct Section {
    std::string name;
    uint32_t start, end;
};

struct File {
    uint8_t width = 2, height = 2, color_format = 0, fps = 10;
    uint16_t max_mask = 0, max_pixel = 0; // 0: from the frames
    std::vector<Section> sections;        // empty: one "default" over every frame
    std::vector<Frame> frames;
};

inline void le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

inline Bytes frame_bytes(const Frame& f) {
    Bytes b{f.joint};
    le16(b, f.mask_bits);
    le16(b, uint32_t(f.pixels.size()));
    b.insert(b.end(), f.mask.begin(), f.mask.end());
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
    return b;
}

inline Bytes build(const File& file) {
    std::vector<Section> sections = file.sections;
    if (sections.empty())
        sections.push_back({"default", 0, uint32_t(file.frames.size() - 1)});
    uint32_t chunk = 0;
    for (const Section& s : sections)
        chunk += 13 + uint32_t(s.name.size());
    std::vector<uint32_t> offsets;
    Bytes frames;
    uint16_t max_mask = 0, max_pixel = 0;
    for (const Frame& f : file.frames) {
        offsets.push_back(34 + chunk + uint32_t(frames.size()));
        Bytes fb = frame_bytes(f);
        frames.insert(frames.end(), fb.begin(), fb.end());
        max_mask = std::max<uint16_t>(max_mask, f.mask_bits);
        if ((f.joint & 0x0F) != 0)
            max_pixel = std::max<uint16_t>(max_pixel, uint16_t(f.pixels.size()));
    }
    Bytes b = {
        'b', 'i', 'c', 'y', 'c', 'l', 'e', '1', 0, file.width, file.height, file.color_format};
    le16(b, file.max_mask ? file.max_mask : max_mask);
    le16(b, file.max_pixel ? file.max_pixel : max_pixel);
    b.push_back(file.fps);
    b.push_back(0);
    le32(b, chunk);
    le32(b, uint32_t(frames.size()));
    le32(b, uint32_t(sections.size()));
    le32(b, uint32_t(file.frames.size()));
    for (const Section& s : sections) {
        le32(b, s.start);
        le32(b, s.end);
        le32(b, s.start < offsets.size() ? offsets[s.start] : 0);
        b.insert(b.end(), s.name.begin(), s.name.end());
        b.push_back(0);
    }
    b.insert(b.end(), frames.begin(), frames.end());
    return b;
}

// Offsets of the header's fields.
constexpr size_t kFlags = 8, kColorFormat = 11, kMaxMask = 12, kMaxPixel = 14, kSectionsLength = 18,
                 kFramesLength = 22, kSectionCount = 26, kFrameCount = 30;

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace anim_bytes
