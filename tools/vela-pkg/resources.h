// The resources archive: a ustar archive of a folder with a "Manifest" at its root listing
// V (version), T (timestamp), D (each folder, parents first) and F (MD5, size and path of each
// file) lines, paths relative to the archive root, which the device unpacks onto "/ext".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vela_pkg {

struct ResourcesResult {
    std::vector<uint8_t> tar;
    std::string manifest;
    std::string error; // non-empty: refused
};

ResourcesResult
pack_resources(const std::string& folder, const std::string& version, uint64_t timestamp);

} // namespace vela_pkg
