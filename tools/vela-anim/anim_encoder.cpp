/*
 * Turns a list of RGBA frames into one animation file, storing for each frame after the first a
 * mask of changed pixels and the colours of the pixels that mask selects. encode() checks the
 * input, quantizes each frame, and compares it with the quantized frame before it. It then tries
 * the allowed pairs of mask and pixel encoding and keeps the smallest. The frame records collect
 * in a side buffer while their file offsets are noted, because the header and section table that
 * precede them need the totals.
 */
#include "anim_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vela_anim {

namespace {

// Must equal the bytes encode() writes before the sections: 8 magic, 4 for version and shape, 2 +
// 2 for the maxima, 2 for rate and padding, and four 32-bit fields make 34. Frame offsets are
// computed from it.
constexpr size_t kHeaderSize = 34;
// One byte for the two encodings, then two 16-bit lengths.
constexpr size_t kFrameHeaderSize = 5;
// Largest value of a frame header's 16-bit length: mask length in bits, pixel data length in
// bytes.
constexpr size_t kMaxField = 0xFFFF;
constexpr size_t kMaxSectionsChunk = 8192; // what the device keeps in memory

using Bytes = std::vector<uint8_t>;
using Pixel = std::array<uint8_t, 4>; // red, green, blue, alpha

// Writes the low 16 bits, low byte first; higher bits are dropped, so callers check the range
// beforehand.
void le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// Bits written most significant first.
struct BitWriter {
    // Holds whole bytes with the unused low bits of the last one zero, while bits keeps the exact
    // length. Putting 5 in 3 bits into an empty writer gives the byte 0xA0 and bits = 3.
    Bytes bytes;
    size_t bits = 0;
    void put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; i--) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if (value >> i & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
};

// The fully white and fully black masks carry no bits; the encoding alone tells which pixels are
// selected.
struct Mask {
    MaskEncoding encoding;
    BitWriter bits;
};

// One bit per pixel in frame order. The largest frame, 255x255, needs 65025 bits, so this mask
// fits the 16-bit length field at every accepted size.
Mask bitmap_mask(const std::vector<bool>& selected) {
    Mask m{MaskEncoding::Bitmap, {}};
    for (bool s : selected)
        m.bits.put(s ? 1 : 0, 1);
    return m;
}

// Alternating runs from the first colour on; the black run after the last white one is left out.
Mask rle_mask(const std::vector<bool>& selected, bool first_white) {
    Mask m{first_white ? MaskEncoding::RleFirstWhite : MaskEncoding::RleFirstBlack, {}};
    // One past the last selected pixel, or 0 if there is none, in which case no runs are written.
    // With black first, the pixels 0 0 1 1 1 0 give 5 here and the runs 2 and 3, written as 010
    // 011.
    size_t last_white = 0;
    for (size_t i = 0; i < selected.size(); i++)
        if (selected[i])
            last_white = i + 1;
    bool white = first_white;
    size_t i = 0;
    auto put_run = [&](size_t length) {
        // Lengths 0 to 6 take 3 bits. The value 7 is an escape meaning that the length follows in
        // 8 bits, so 7 itself costs 11 bits.
        if (length <= 6) {
            m.bits.put(uint32_t(length), 3);
        } else {
            m.bits.put(7, 3);
            m.bits.put(uint32_t(length), 8);
        }
    };
    while (i < last_white) {
        // This stays 0 when the first pixel is not of the starting colour. That empty run is still
        // written, since the colours alternate strictly from the declared first one.
        size_t length = 0;
        while (i + length < last_white && selected[i + length] == white)
            length++;
        i += length;
        // longer runs than 255 go on after a run of 0 of the other colour
        while (length > 255) {
            // A run of 300 becomes 255, 0, 45: the empty run switches colour and back, so the last
            // part continues the same colour.
            put_run(255);
            put_run(0);
            length -= 255;
        }
        put_run(length);
        white = !white;
    }
    return m;
}

// The unit that rle_encode() repeats or copies. For Gray4 it is a byte holding two pixels, not a
// single pixel.
size_t block_size(ColorFormat format) {
    return format == ColorFormat::Bgr888 ? 3 : format == ColorFormat::Gray4 ? 1 : 4;
}

Bytes pack(ColorFormat format, const std::vector<Pixel>& pixels) {
    Bytes b;
    for (size_t i = 0; i < pixels.size(); i++) {
        const Pixel& p = pixels[i];
        if (format == ColorFormat::Gray4) {
            // quantize() has already made the grey a multiple of 16, so this division loses
            // nothing. The first pixel of a pair takes the high half: 0x30 and 0xA0 pack to 0x3A.
            // An odd count leaves the last low half zero. Pairs follow the list of selected
            // pixels, not frame columns.
            const uint8_t v = p[0] / 16;
            if (i % 2 == 0)
                b.push_back(uint8_t(v << 4));
            else
                b.back() |= v;
        } else {
            b.insert(b.end(), {p[2], p[1], p[0]});
            if (format == ColorFormat::Bgra8888)
                b.push_back(p[3]);
        }
    }
    return b;
}

// Opcodes of count 1 .. 127: bit 7 set, that many blocks copied; clear, one block repeated.
Bytes rle_encode(const Bytes& data, size_t block) {
    const size_t n = data.size() / block;
    auto same = [&](size_t a, size_t b) {
        return std::memcmp(&data[a * block], &data[b * block], block) == 0;
    };
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 127 && same(i, i + run))
            run++;
        // Two equal blocks are enough for a repeat. With one-byte blocks, A A A B C becomes 0x03
        // A, then 0x82 B C.
        if (run >= 2) {
            out.push_back(uint8_t(run));
            out.insert(out.end(), data.begin() + i * block, data.begin() + (i + 1) * block);
            i += run;
            continue;
        }
        size_t j = i;
        // The copied stretch ends just before two equal neighbours so that they can start a
        // repeat. Block i is known to differ from the next one or to be the last, so j moves at
        // least one step and the count is never 0.
        while (j < n && j - i < 127 && !(j + 1 < n && same(j, j + 1)))
            j++;
        out.push_back(uint8_t(0x80 | (j - i)));
        out.insert(out.end(), data.begin() + i * block, data.begin() + j * block);
        i = j;
    }
    return out;
}

// Emits bare QOI chunks, without the QOI file header or end marker. The index, previous pixel and
// run start afresh on each call, so a frame's data does not depend on earlier frames.
Bytes qoi_encode(const std::vector<Pixel>& pixels) {
    Bytes out;
    std::array<Pixel, 64> index{};
    Pixel prev = {0, 0, 0, 255};
    size_t run = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        const Pixel& px = pixels[i];
        if (px == prev) {
            run++;
            // A run is stored as its length minus one and stops at 62, because 63 and 64 would
            // produce 0xFE and 0xFF, the tags of the literal chunks below. The end of the input
            // also flushes it.
            if (run == 62 || i + 1 == pixels.size()) {
                out.push_back(uint8_t(0xC0 | (run - 1)));
                run = 0;
            }
            continue;
        }
        if (run) {
            out.push_back(uint8_t(0xC0 | (run - 1)));
            run = 0;
        }
        const size_t h = (px[0] * 3u + px[1] * 5u + px[2] * 7u + px[3] * 11u) % 64u;
        if (index[h] == px) {
            out.push_back(uint8_t(h));
        } else {
            index[h] = px;
            // The short difference chunks have no room for alpha, so a changed alpha needs the
            // five-byte form.
            if (px[3] == prev[3]) {
                // Narrowing to int8_t makes differences wrap modulo 256: going from 255 to 0
                // counts as +1 and can still use a short chunk.
                const int dr = int8_t(px[0] - prev[0]), dg = int8_t(px[1] - prev[1]),
                          db = int8_t(px[2] - prev[2]);
                const int dr_dg = dr - dg, db_dg = db - dg;
                if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                    // Each difference is offset by 2 to fit two bits: +1, 0, -1 gives 0x40 | 3 <<
                    // 4 | 2 << 2 | 1 = 0x79.
                    out.push_back(uint8_t(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
                } else if (
                    dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 &&
                    db_dg <= 7) {
                    // Green is stored directly and red and blue relative to it. Differences of 12,
                    // 10, 9 give 0xAA, then 0xA7 from the offsets +2 and -1.
                    out.push_back(uint8_t(0x80 | (dg + 32)));
                    out.push_back(uint8_t((dr_dg + 8) << 4 | (db_dg + 8)));
                } else {
                    out.insert(out.end(), {0xFE, px[0], px[1], px[2]});
                }
            } else {
                out.insert(out.end(), {0xFF, px[0], px[1], px[2], px[3]});
            }
        }
        prev = px;
    }
    return out;
}

struct Encoded {
    FrameChoice choice;
    Bytes bytes;
};

} // namespace

// Reduces an RGBA pixel to what the format can store, still as four bytes. encode() compares these
// results, so a change too small to survive the format does not count as a change.
void quantize(ColorFormat format, const uint8_t* p, uint8_t* out) {
    if (format == ColorFormat::Gray4) {
        // The weights add up to 1000, and the added 500 rounds the division to nearest.
        const uint32_t y = p[0] == p[1] && p[1] == p[2]
                               ? p[0]
                               : (299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u;
        // Rounds to the nearest of 16 levels: 100 gives 108 / 16 = 6, stored as 96. From 248 up
        // the quotient would be 16, so it is capped at 15, giving 240.
        const uint8_t v = uint8_t(std::min(15u, (y + 8) / 16) * 16);
        out[0] = out[1] = out[2] = v;
        out[3] = 0xFF;
        return;
    }
    std::memcpy(out, p, 3);
    out[3] = format == ColorFormat::Bgra8888 ? p[3] : 0xFF;
}

// Returns nothing on refusal, after writing the reason through error, which must therefore point
// to a string.
std::optional<Output> encode(const Input& in, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = why;
        return std::nullopt;
    };
    // Width, height and frame rate each occupy a single byte in the file header.
    if (in.width < 1 || in.width > 255 || in.height < 1 || in.height > 255)
        return refuse(
            "frames must be 1 to 255 pixels wide and high, not " + std::to_string(in.width) + "x" +
            std::to_string(in.height));
    if (in.fps < 1 || in.fps > 255)
        return refuse("the frame rate must be 1 to 255 frames per second");
    if (in.frames.empty())
        return refuse("no frames");
    const size_t count = size_t(in.width) * in.height;
    for (size_t f = 0; f < in.frames.size(); f++) {
        if (in.frames[f].size() != count * 4)
            return refuse(
                "frame " + std::to_string(f) + " is not " + std::to_string(in.width) + "x" +
                std::to_string(in.height));
        if (in.format != ColorFormat::Bgra8888)
            for (size_t i = 0; i < count; i++)
                if (in.frames[f][i * 4 + 3] != 0xFF)
                    return refuse(
                        "frame " + std::to_string(f) + " has transparent pixels and " +
                        color_format_name(in.format) + " has no alpha (BGRA8888 has)");
    }
    // The table always begins with a section covering every frame, and the name check below keeps
    // a caller's section from taking the same name.
    std::vector<Section> sections = {{"default", 0, uint32_t(in.frames.size() - 1)}};
    for (const Section& s : in.sections) {
        // Names are stored with a closing zero byte, so one inside a name would end it early.
        if (s.name.empty() || s.name.size() > 64 || s.name == "default" ||
            s.name.find('\0') != std::string::npos)
            return refuse("section name \"" + s.name + "\": 1 to 64 characters, not \"default\"");
        if (s.first > s.last || s.last >= in.frames.size())
            return refuse(
                "section " + s.name + ": frames " + std::to_string(s.first) + "-" +
                std::to_string(s.last) + " are not within 0-" +
                std::to_string(in.frames.size() - 1));
        sections.push_back(s);
    }
    size_t chunk = 0;
    for (const Section& s : sections)
        chunk += 13 + s.name.size();
    if (chunk > kMaxSectionsChunk)
        return refuse(
            "the section table is longer than " + std::to_string(kMaxSectionsChunk) + " bytes");

    // Second limit on a frame's pixel data, beside the 16-bit length. A 10x10 frame allows 12 * 12
    // * 4 = 576 bytes.
    const size_t work_buffer = size_t(in.width + 2) * (in.height + 2) * 4;
    const size_t block = block_size(in.format);
    std::vector<Pixel> previous(count);
    Output out;
    Bytes frames;
    std::vector<uint32_t> offsets;
    uint16_t max_mask = 0, max_pixel = 0;
    for (size_t f = 0; f < in.frames.size(); f++) {
        std::vector<Pixel> now(count);
        std::vector<bool> changed(count);
        bool any = false;
        for (size_t i = 0; i < count; i++) {
            quantize(in.format, &in.frames[f][i * 4], now[i].data());
            // The first frame has no predecessor, so all its pixels count as changed, even those
            // equal to the zeros that previous starts with.
            changed[i] = f == 0 || now[i] != previous[i];
            any = any || changed[i];
        }
        auto mask_candidates = [&](std::optional<MaskEncoding> force) {
            auto wanted = [&](MaskEncoding e) { return !force || *force == e; };
            std::vector<Mask> masks;
            // The first frame gets only this mask, whatever mask was forced, because it has to
            // supply every pixel.
            if (f == 0 || wanted(MaskEncoding::FullyWhite))
                masks.push_back({MaskEncoding::FullyWhite, {}});
            if (f == 0)
                return masks;
            if (!any && wanted(MaskEncoding::FullyBlack))
                masks.push_back({MaskEncoding::FullyBlack, {}});
            if (wanted(MaskEncoding::RleFirstBlack))
                masks.push_back(rle_mask(changed, false));
            if (wanted(MaskEncoding::RleFirstWhite))
                masks.push_back(rle_mask(changed, true));
            if (wanted(MaskEncoding::Bitmap))
                masks.push_back(bitmap_mask(changed));
            return masks;
        };
        std::vector<Mask> masks = mask_candidates(in.mask);
        if (masks.empty()) // a forced fully black mask where pixels changed
            masks = mask_candidates(std::nullopt);
        std::optional<Encoded> best;
        for (const Mask& m : masks) {
            // Run masks can grow past the field: single pixels alternating over a 255x255 frame
            // cost about 3 bits each, some 195000 bits.
            if (m.bits.bits > kMaxField)
                continue;
            std::vector<Pixel> selected;
            // Fully white takes every pixel, fully black none, and the others just the changed
            // ones, in frame order.
            for (size_t i = 0; i < count; i++)
                if (m.encoding == MaskEncoding::FullyWhite ||
                    (m.encoding != MaskEncoding::FullyBlack && changed[i]))
                    selected.push_back(now[i]);
            const Bytes raw = pack(in.format, selected);
            // The position here is also the PixelEncoding value written to the file, so the order
            // must follow that enum.
            const Bytes candidates[] = {raw, rle_encode(raw, block), qoi_encode(selected)};
            for (int p = 0; p < 3; p++) {
                if (in.pixels && int(*in.pixels) != p)
                    continue;
                const Bytes& data = candidates[p];
                if (data.size() > kMaxField || data.size() > work_buffer)
                    continue;
                const size_t bytes = kFrameHeaderSize + m.bits.bytes.size() + data.size();
                // On equal size the earlier candidate stays, so raw wins a tie against the other
                // two under the same mask.
                if (best && best->choice.bytes <= bytes)
                    continue;
                Encoded e{{m.encoding, PixelEncoding(p), bytes}, {}};
                // Mask encoding in the high four bits, pixel encoding in the low four.
                e.bytes.push_back(uint8_t(int(m.encoding) << 4 | p));
                le16(e.bytes, uint32_t(m.bits.bits));
                le16(e.bytes, uint32_t(data.size()));
                e.bytes.insert(e.bytes.end(), m.bits.bytes.begin(), m.bits.bytes.end());
                e.bytes.insert(e.bytes.end(), data.begin(), data.end());
                best = e;
            }
        }
        if (!best)
            return refuse(
                "frame " + std::to_string(f) +
                ": no encoding fits its mask and pixel data into 65535 bytes each");
        // Reads the mask's length in bits back from the record just built.
        max_mask = std::max<uint16_t>(max_mask, uint16_t((best->bytes[1] | best->bytes[2] << 8)));
        // Raw frames are left out of this maximum, which covers run-length and QOI data only.
        if (best->choice.pixels != PixelEncoding::Raw)
            max_pixel =
                std::max<uint16_t>(max_pixel, uint16_t(best->bytes[3] | best->bytes[4] << 8));
        // Measured from the start of the file, and taken before this frame is appended, so that it
        // points at the frame's own header.
        offsets.push_back(uint32_t(kHeaderSize + chunk + frames.size()));
        frames.insert(frames.end(), best->bytes.begin(), best->bytes.end());
        out.frames.push_back(best->choice);
        previous = now;
    }

    Bytes& file = out.file;
    file.insert(file.end(), {'b', 'i', 'c', 'y', 'c', 'l', 'e', '1'});
    file.insert(file.end(), {0, uint8_t(in.width), uint8_t(in.height), uint8_t(in.format)});
    le16(file, max_mask);
    le16(file, max_pixel);
    file.insert(file.end(), {uint8_t(in.fps), 0});
    le32(file, uint32_t(chunk));
    le32(file, uint32_t(frames.size()));
    le32(file, uint32_t(sections.size()));
    le32(file, uint32_t(in.frames.size()));
    for (const Section& s : sections) {
        le32(file, s.first);
        le32(file, s.last);
        // Offsets are indexed by frame, which is why this table can be written only after all
        // frames are encoded.
        le32(file, offsets[s.first]);
        file.insert(file.end(), s.name.begin(), s.name.end());
        file.push_back(0);
    }
    file.insert(file.end(), frames.begin(), frames.end());
    return out;
}

const char* color_format_name(ColorFormat format) {
    switch (format) {
    case ColorFormat::Bgr888:
        return "BGR888";
    case ColorFormat::Gray4:
        return "Gray4";
    default:
        // Any value other than the two above gets this name too.
        return "BGRA8888";
    }
}

std::optional<ColorFormat> parse_color_format(const std::string& name) {
    for (ColorFormat f : {ColorFormat::Bgr888, ColorFormat::Gray4, ColorFormat::Bgra8888})
        if (name == color_format_name(f))
            return f;
    return std::nullopt;
}

std::optional<MaskEncoding> parse_mask_encoding(const std::string& name) {
    // The position of a name is the enum value returned, so the list has to keep the order of
    // MaskEncoding. Matching is exact, including case.
    const char* names[] = {
        "fully-black", "fully-white", "rle-first-black", "rle-first-white", "bitmap"};
    for (int i = 0; i < 5; i++)
        if (name == names[i])
            return MaskEncoding(i);
    return std::nullopt;
}

std::optional<PixelEncoding> parse_pixel_encoding(const std::string& name) {
    // Same order as the candidates in encode(), since the index becomes the enum value.
    const char* names[] = {"raw", "rle", "qoi"};
    for (int i = 0; i < 3; i++)
        if (name == names[i])
            return PixelEncoding(i);
    return std::nullopt;
}

} // namespace vela_anim
