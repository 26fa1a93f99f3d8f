// MD5 (RFC 1321) of a byte string, for the resource manifest's file lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vela_pkg {

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& data);
std::string md5_hex(const std::vector<uint8_t>& data); // 32 lower-case digits

} // namespace vela_pkg
