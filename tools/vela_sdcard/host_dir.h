// Listing a host folder without following links (kept apart from the file-system library's
// headers, whose directory type shares its name with the host's).
#pragma once

#include <string>
#include <vector>

namespace sdcard {

struct HostEntry {
    enum Kind { File, Folder, Other } kind;
    std::string name;
};

// The entries of dir except "." and "..", in name order; a link is Other.
bool host_entries(const std::string& dir, std::vector<HostEntry>& out, std::string& error);

} // namespace sdcard
