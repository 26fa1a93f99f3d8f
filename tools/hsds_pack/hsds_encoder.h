// Heatshrink encoding for archives the device unpacks: greedy LZSS with hash chains, and the
// 7-byte "HSDS" header (magic, version, window and look-ahead sizes as log2) before the data.
// Host code; the device only decodes (platform/heatshrink).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hsds {

constexpr uint8_t kVersion = 1;

// The sizes the device's decoder accepts: window 4..15 bits, look-ahead 3 bits up to window - 1.
bool sizes_valid(unsigned window_sz2, unsigned lookahead_sz2);

// The compressed bit stream alone (no header); the sizes must be valid.
std::vector<uint8_t>
encode(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2);

// Header and compressed data.
std::vector<uint8_t>
encode_archive(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2);

} // namespace hsds
