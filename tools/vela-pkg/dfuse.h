// DfuSe files as the device reads them: writing from elements, reading back, and the layout rules
// the device applies (page-aligned elements inside the flash window, pages below index 256).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vela_pkg {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kPageSize = 8192u;
constexpr uint32_t kPageIndexLimit = kFlashBase + 256u * kPageSize; // first unaddressable page
constexpr uint16_t kVendor = 0x0483;
constexpr uint16_t kProduct = 0xDF11;
constexpr uint16_t kDevice = 0xFFFF;

struct Element {
    uint32_t address;
    Bytes data;
};

struct Target {
    uint8_t alt = 0;
    std::string name;
    std::vector<Element> elements;
};

struct DfuseFile {
    std::vector<Target> targets;
    uint32_t image_size = 0; // DFUImageSize as stored
    uint16_t device = 0, product = 0, vendor = 0, bcd_dfu = 0;
    uint8_t suffix_length = 0;
    bool crc_ok = false; // whole-file CRC-32 is 0xFFFFFFFF
};

// Prefix, targets, elements, suffix (vendor 0x0483, product 0xDF11, device 0xFFFF) and CRC.
Bytes dfuse_write(const std::vector<Target>& targets);

// Structure of a DfuSe file; nullopt with *error when it cannot be walked.
std::optional<DfuseFile> dfuse_read(const Bytes& file, std::string* error);

// Empty when the device programs every element; otherwise why it would not.
std::string dfuse_layout_error(const std::vector<Target>& targets, uint32_t flash_end);

// CRC field so that the whole file's CRC-32 is 0xFFFFFFFF.
void dfuse_fix_crc(Bytes& file);

} // namespace vela_pkg
