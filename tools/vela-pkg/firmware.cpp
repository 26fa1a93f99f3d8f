/*
 * Turns one firmware input into the bytes of a DfuSe file, or into an error text with the bytes
 * left empty. The leading bytes of the input choose the path: an existing DfuSe file is checked
 * and passed on, with two header conventions reconciled, while ELF segments or a raw binary become
 * a list of elements. Those elements go through the layout check before they are written out, so a
 * refused layout yields no file.
 */
#include "firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vela_pkg {

namespace {

// Reads little-endian without a bounds check, so the caller must have shown that o + 3 lies inside
// b.
uint32_t get32(const Bytes& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
           uint32_t(b[o + 3]) << 24;
}
uint16_t get16(const Bytes& b, size_t o) {
    return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
std::string hex(uint32_t v, int digits = 8) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*X", digits, v);
    return s;
}

// The checks run from structure to meaning: the file must parse, then its CRC must hold, and only
// then are its fields compared with what the device takes.
FirmwareResult from_dfuse(const Bytes& input, const std::string& name, uint32_t flash_end) {
    FirmwareResult r;
    std::string error;
    const auto f = dfuse_read(input, &error);
    if (!f) {
        r.error = name + ": " + error;
        return r;
    }
    if (!f->crc_ok) {
        r.error = name + ": the DfuSe file's CRC does not match its contents";
        return r;
    }
    if (f->suffix_length != 16 || f->bcd_dfu != 0x011A) {
        r.error = name + ": the DFU suffix is not a DFU 1.1a suffix of 16 bytes";
        return r;
    }
    if (f->vendor != kVendor || f->product != kProduct) {
        r.error = name + ": made for USB " + hex(f->vendor, 4) + ":" + hex(f->product, 4) +
                  ", the device takes " + hex(kVendor, 4) + ":" + hex(kProduct, 4);
        return r;
    }
    const std::string layout = dfuse_layout_error(f->targets, flash_end);
    if (!layout.empty()) {
        r.error = name + ": " + layout;
        return r;
    }
    // The suffix was checked above to be 16 bytes, so this is the file size without it. A
    // 100000-byte file gives 99984.
    const uint32_t device_size = static_cast<uint32_t>(input.size() - 16);
    if (f->image_size == device_size && f->device == kDevice) {
        r.dfu = input;
        return r;
    }
    // The other accepted convention stores the full file size, 100000 in that example, together
    // with bcdDevice 0. A mix of the two conventions is refused.
    const bool dfuse_pack = f->image_size == input.size() && f->device == 0x0000;
    if (!dfuse_pack) {
        r.error = name + ": DFUImageSize " + std::to_string(f->image_size) + " and bcdDevice " +
                  hex(f->device, 4) + " fit neither the device (" + std::to_string(device_size) +
                  ", 0xFFFF) nor the dfuse-pack convention";
        return r;
    }
    // DFUImageSize sits at offset 6 in little-endian order, so 99984 (0x00018690) is stored as 90
    // 86 01 00.
    r.dfu = input;
    for (int i = 0; i < 4; ++i)
        r.dfu[6 + i] = static_cast<uint8_t>(device_size >> (8 * i));
    // The suffix begins with bcdDevice, so its two bytes are 16 and 15 from the end.
    r.dfu[r.dfu.size() - 16] = 0xFF;
    r.dfu[r.dfu.size() - 15] = 0xFF;
    // Must come after the edits above, since the CRC covers the bytes they change.
    dfuse_fix_crc(r.dfu);
    r.notes.push_back(
        name + ": DfuSe file in the dfuse-pack convention (DFUImageSize " +
        std::to_string(f->image_size) +
        " counts the suffix, bcdDevice 0x0000); rewritten for the device: "
        "DFUImageSize " +
        std::to_string(device_size) + ", bcdDevice 0xFFFF, CRC recomputed");
    return r;
}

} // namespace

std::optional<std::vector<Element>> elf_elements(const Bytes& elf, std::string* error) {
    // 52 bytes is the ELF32 header size, which keeps the fixed-offset reads below in range.
    if (elf.size() < 52 || elf[4] != 1 || elf[5] != 1) {
        *error = "only 32-bit little-endian ELF files are read";
        return std::nullopt;
    }
    const uint32_t phoff = get32(elf, 28);
    const uint16_t phentsize = get16(elf, 42), phnum = get16(elf, 44);
    struct Segment {
        uint32_t paddr;
        size_t offset, size;
    };
    std::vector<Segment> segments;
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t(i) * phentsize;
        if (phentsize < 32 || ph + 32 > elf.size()) {
            *error = "program header table runs past the end of the file";
            return std::nullopt;
        }
        if (get32(elf, ph) != 1 /* PT_LOAD */)
            continue;
        const uint32_t offset = get32(elf, ph + 4), paddr = get32(elf, ph + 12);
        const uint32_t filesz = get32(elf, ph + 16);
        // A segment without file contents, such as .bss, has nothing to program.
        if (filesz == 0)
            continue;
        if (size_t(offset) + filesz > elf.size()) {
            *error = "segment at " + hex(paddr) + " runs past the end of the file";
            return std::nullopt;
        }
        segments.push_back({paddr, offset, filesz});
    }
    if (segments.empty()) {
        *error = "no loadable segment with contents";
        return std::nullopt;
    }
    // The merge below only looks at the last element, so segments must arrive in address order.
    std::sort(segments.begin(), segments.end(), [](auto& a, auto& b) { return a.paddr < b.paddr; });
    std::vector<Element> elements;
    uint64_t current_end = 0;
    for (const Segment& s : segments) {
        // A segment joins the last element if it starts in a page that element touches or in the
        // one right after. With an end at 0x08002100, which rounds up to 0x08004000, a segment at
        // 0x08004100 is merged and one at 0x08006000 starts a new element.
        const uint64_t page_start = s.paddr / kPageSize * kPageSize;
        if (elements.empty() ||
            page_start > (current_end + kPageSize - 1) / kPageSize * kPageSize) {
            elements.push_back({static_cast<uint32_t>(page_start), {}});
        }
        Element& e = elements.back();
        const uint64_t rel = s.paddr - e.address;
        if (rel < e.data.size()) {
            *error = "segments overlap at " + hex(s.paddr);
            return std::nullopt;
        }
        // Fills the gap before the segment, including the lead-in from the page start when the
        // element is new.
        e.data.resize(rel, 0xFF);
        e.data.insert(
            e.data.end(),
            elf.begin() + static_cast<long>(s.offset),
            elf.begin() + static_cast<long>(s.offset + s.size));
        current_end = e.address + e.data.size();
    }
    return elements;
}

FirmwareResult load_firmware(
    const Bytes& input,
    const std::string& name,
    std::optional<uint32_t> address,
    uint32_t flash_end) {
    FirmwareResult r;
    if (input.size() >= 5 && std::memcmp(input.data(), "DfuSe", 5) == 0) {
        if (address) {
            r.error = name + ": a DfuSe file carries its own addresses (no --address)";
            return r;
        }
        return from_dfuse(input, name, flash_end);
    }
    Target target;
    target.name = "Vela firmware";
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF is one.
    if (input.size() >= 4 && std::memcmp(
                                 input.data(),
                                 "\x7F"
                                 "ELF",
                                 4) == 0) {
        if (address) {
            r.error = name + ": an ELF file carries its own addresses (no --address)";
            return r;
        }
        std::string error;
        auto elements = elf_elements(input, &error);
        if (!elements) {
            r.error = name + ": " + error;
            return r;
        }
        target.elements = std::move(*elements);
    } else {
        if (!address) {
            r.error = name + ": a raw binary needs its load address (--address)";
            return r;
        }
        if (input.empty()) {
            r.error = name + ": the firmware file is empty";
            return r;
        }
        target.elements.push_back({*address, input});
    }
    const std::string layout = dfuse_layout_error({target}, flash_end);
    if (!layout.empty()) {
        r.error = name + ": " + layout;
        return r;
    }
    r.dfu = dfuse_write({target});
    return r;
}

} // namespace vela_pkg
