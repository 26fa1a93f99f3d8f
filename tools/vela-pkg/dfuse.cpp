/*
 * Writes, parses and checks DfuSe images held in memory. An image is a prefix, targets made of
 * addressed elements, and a suffix ending in a CRC, with little-endian integers throughout.
 * dfuse_write emits the parts in order, then goes back to fill in the image size and the CRC.
 * dfuse_read walks the same layout, checking bounds as it goes. dfuse_layout_error judges whether
 * targets suit the device's flash; neither of the others calls it, so the caller has to.
 */
#include "dfuse.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vela_pkg {

namespace {

// These sizes must match the fields written below: a target prefix is 6 signature bytes, 1 alt, 4
// name flag, 255 name, 4 size and 4 element count, 274 in all.
constexpr size_t kPrefix = 11, kTargetPrefix = 274, kElementHeader = 8, kSuffix = 16;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
uint32_t get32(const Bytes& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
           uint32_t(b[o + 3]) << 24;
}
uint16_t get16(const Bytes& b, size_t o) {
    return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

} // namespace

// Recomputes the last 4 bytes from everything before them, so it must run after any other change
// to the file. The file must hold at least those 4 bytes. zlib inverts its result at the end; the
// complement undoes that, giving the form the suffix stores.
void dfuse_fix_crc(Bytes& file) {
    const uLong crc = crc32(0L, file.data(), static_cast<uInt>(file.size() - 4));
    const uint32_t stored = ~static_cast<uint32_t>(crc);
    for (int i = 0; i < 4; ++i)
        file[file.size() - 4 + i] = static_cast<uint8_t>(stored >> (8 * i));
}

Bytes dfuse_write(const std::vector<Target>& targets) {
    Bytes out = {'D', 'f', 'u', 'S', 'e', 1};
    put32(out, 0); // DFUImageSize, set below
    out.push_back(static_cast<uint8_t>(targets.size()));
    for (const Target& t : targets) {
        const char* sig = "Target";
        out.insert(out.end(), sig, sig + 6);
        out.push_back(t.alt);
        out.push_back(t.name.empty() ? 0 : 1);
        out.insert(out.end(), 3, 0);
        char name[255] = {};
        // Copies at most 254 bytes into a zeroed buffer, so a longer name is cut and the field
        // always ends in a zero.
        std::strncpy(name, t.name.c_str(), sizeof name - 1);
        out.insert(out.end(), name, name + sizeof name);
        uint32_t size = 0;
        // The target size counts each element's 8-byte header as well: one element of 100 bytes
        // gives 108.
        for (const Element& e : t.elements)
            size += static_cast<uint32_t>(kElementHeader + e.data.size());
        put32(out, size);
        put32(out, static_cast<uint32_t>(t.elements.size()));
        for (const Element& e : t.elements) {
            put32(out, e.address);
            put32(out, static_cast<uint32_t>(e.data.size()));
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
    }
    // Taken before the suffix is appended, so the image size covers the prefix and targets but not
    // the suffix.
    const uint32_t image_size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[6 + i] = static_cast<uint8_t>(image_size >> (8 * i));
    put16(out, kDevice);
    put16(out, kProduct);
    put16(out, kVendor);
    put16(out, 0x011A);
    out.push_back('U');
    out.push_back('F');
    out.push_back('D');
    out.push_back(16);
    // Reserves the CRC field, which dfuse_fix_crc overwrites.
    put32(out, 0);
    dfuse_fix_crc(out);
    return out;
}

// On failure sets *error, which must not be null, and returns nothing; on success *error is left
// alone. A bad CRC is not a failure: it is only reported in crc_ok.
std::optional<DfuseFile> dfuse_read(const Bytes& file, std::string* error) {
    // The minimum of 27 bytes keeps the fixed prefix and suffix reads below within the file.
    if (file.size() < kPrefix + kSuffix || std::memcmp(file.data(), "DfuSe", 5) != 0) {
        *error = "not a DfuSe file (no \"DfuSe\" prefix)";
        return std::nullopt;
    }
    if (file[5] != 1) {
        *error = "DfuSe version " + std::to_string(file[5]) + " (the device reads version 1)";
        return std::nullopt;
    }
    DfuseFile f;
    f.image_size = get32(file, 6);
    const size_t s = file.size() - kSuffix;
    f.device = get16(file, s);
    f.product = get16(file, s + 2);
    f.vendor = get16(file, s + 4);
    f.bcd_dfu = get16(file, s + 6);
    f.suffix_length = file[s + 11];
    // Running the CRC over data followed by its own stored CRC gives a constant, 0xFFFFFFFF in
    // zlib's form, so the field need not be extracted and compared.
    f.crc_ok = crc32(0L, file.data(), static_cast<uInt>(file.size())) == 0xFFFFFFFFul;
    const size_t end = file.size() - kSuffix;
    size_t pos = kPrefix;
    for (unsigned t = 0; t < file[10]; ++t) {
        if (pos + kTargetPrefix > end) {
            *error = "target " + std::to_string(t) + " runs past the end of the file";
            return std::nullopt;
        }
        Target target;
        target.alt = file[pos + 6];
        // The name may fill all 255 bytes without a terminator, so its length is bounded by the
        // field.
        target.name.assign(
            reinterpret_cast<const char*>(&file[pos + 11]),
            strnlen(reinterpret_cast<const char*>(&file[pos + 11]), 255));
        const uint32_t n = get32(file, pos + 270);
        pos += kTargetPrefix;
        // The count comes from the file, but each element uses at least 8 bytes, so an inflated
        // count stops at the bounds check.
        for (uint32_t e = 0; e < n; ++e) {
            if (pos + kElementHeader > end) {
                *error = "element header runs past the end of the file";
                return std::nullopt;
            }
            Element el;
            el.address = get32(file, pos);
            const uint32_t size = get32(file, pos + 4);
            pos += kElementHeader;
            // pos is at most end here, so the subtraction cannot wrap.
            if (size > end - pos) {
                *error = "element at " + hex(el.address) + " runs past the end of the file";
                return std::nullopt;
            }
            el.data.assign(
                file.begin() + static_cast<long>(pos),
                file.begin() + static_cast<long>(pos + size));
            pos += size;
            target.elements.push_back(std::move(el));
        }
        f.targets.push_back(std::move(target));
    }
    return f;
}

// Returns the first problem found as text, or an empty string when there is none. Elements of all
// targets are checked together, so a clash between two targets is found too.
std::string dfuse_layout_error(const std::vector<Target>& targets, uint32_t flash_end) {
    if (targets.empty())
        return "no target (the device refuses a file with 0 targets)";
    struct Range {
        uint64_t begin, end;
    };
    std::vector<Range> ranges;
    for (const Target& t : targets)
        for (const Element& e : t.elements) {
            // Computed in 64 bits so that an address near the top of the 32-bit range cannot wrap
            // and pass the limits below.
            const uint64_t end = uint64_t(e.address) + e.data.size();
            if (e.data.empty())
                return "element at " + hex(e.address) + " is empty";
            if (e.address % kPageSize)
                return "element at " + hex(e.address) + " does not start on an 8 KiB page";
            if (e.address < kFlashBase || end >= flash_end)
                return "element at " + hex(e.address) + " is outside the flash window " +
                       hex(kFlashBase) + " - " + hex(flash_end) + " (the device would skip it)";
            if (end > kPageIndexLimit)
                return "element at " + hex(e.address) + " reaches page 256 or above (from " +
                       hex(kPageIndexLimit) + "), which the device cannot address";
            // The end is rounded up to a whole page because erasing works by page: with 8 KiB
            // pages, 100 bytes at 0x08002000 occupy everything up to 0x08004000.
            ranges.push_back({e.address, (end + kPageSize - 1) / kPageSize * kPageSize});
        }
    if (ranges.empty())
        return "no element";
    // Once sorted by start, any overlap shows up between some pair of neighbours, so one pass is
    // enough. Ranges that merely touch are accepted.
    std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            return "elements at " + hex(static_cast<uint32_t>(ranges[i - 1].begin)) + " and " +
                   hex(static_cast<uint32_t>(ranges[i].begin)) +
                   " share a page (the second erase would undo the first)";
    return "";
}

} // namespace vela_pkg
