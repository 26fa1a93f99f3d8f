// DfuSe files for tests, made by the Debian dfu-util tools (dfuse-pack, dfu-suffix) rather than by
// the code under test, and byte patches whose CRC is recomputed with zlib. Host code: call before
// a boot, never from a firmware thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dfu_oracle {

using Bytes = std::vector<uint8_t>;

struct Element {
    uint32_t address;
    Bytes data;
    unsigned alt = 0; // a target of its own per alternate setting
};

// Whether dfuse-pack and dfu-suffix can run here (tests skip with the reason otherwise).
bool tools_available();

// A fresh folder under the test's temporary directory.
std::string temp_dir();

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

// dfuse-pack -b address:file ... (its own convention: size field counts the suffix, device 0).
Bytes dfuse_pack(const std::vector<Element>& elements);
// The device's convention from a dfuse-pack file: size field = file size - 16, then the suffix
// rewritten by dfu-suffix -a FILE -v 0483 -p df11 -d ffff -S 011a.
Bytes to_device(const Bytes& dfuse_pack_file);
// Sets the suffix CRC so that the whole file's CRC-32 (zlib) is 0xFFFFFFFF.
void fix_crc(Bytes& file);

void put32(Bytes& file, size_t offset, uint32_t value);
void put16(Bytes& file, size_t offset, uint16_t value);

// A pattern that differs from page to page and from an erased page.
Bytes pattern(size_t size, uint8_t seed);

// Offsets of the first element header of target 0 in a single-target file.
constexpr size_t kFirstElementHeader = 11 + 274;

} // namespace dfu_oracle
