// Host side of the tar tests: a source tree with the shapes that matter (empty, record-sized and
// large files, nested and long paths, a symbolic link) and archives of it made by GNU tar.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tar_fixture {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

struct Entry {
    char type = '0'; // '0' file, '5' directory, '2' symbolic link
    Bytes data;
};

// A fresh folder under /tmp (removed by the destructor).
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// The tree under dir/src. `long_names` adds paths of 100 to 250 characters; `ustar_only` keeps
// those to what the ustar prefix/name split can hold (at most 155 + 100).
struct Tree {
    Tree(const std::string& dir, bool long_names, bool ustar_only);
    std::string root;
    std::vector<std::string> top; // top-level names handed to tar
    // every entry under its archive name (directories without their trailing "/")
    std::map<std::string, Entry> entries() const;
};

// GNU tar of the tree's top-level names, in format "ustar", "gnu", "v7" or "pax"; empty when tar
// failed. compress "gzip" pipes it through gzip -n; dot_prefix names the members "./NAME", as
// "tar -C DIR ." does.
Bytes gnu_tar(
    const Tree& tree,
    const std::string& format,
    const std::string& out_path,
    const std::string& compress = "",
    bool dot_prefix = false);

// A bare ustar record as GNU tar writes one (for bad-input edits): name, type, size in octal.
Bytes ustar_record(const std::string& name, char type, const std::string& size_octal);
// Rewrites the checksum field of the 512-byte record at offset.
void fix_checksum(Bytes& archive, size_t offset);

} // namespace tar_fixture
