/*
 * Packs a folder into a ustar archive held in memory, led by a generated Manifest that describes
 * the contents. The walk collects manifest lines and archive entries side by side, because the
 * Manifest comes first in the archive yet needs the hash of each file. Once the walk ends without
 * an error, the Manifest entry, the collected entries and the end marker are joined. Names the
 * manifest or the tar header could not carry stop the whole run.
 */
#include "resources.h"

#include "md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vela_pkg {

namespace {

constexpr size_t kBlock = 512;
// The device's tar reader takes the 100-byte name field alone, NUL-terminated.
constexpr size_t kMaxName = 99;

// Writes width - 1 zero-padded digits and a NUL, so 0644 in 8 bytes becomes "0000644". The value
// must fit: a 12-byte field holds 11 octal digits, just under 8 GiB for a size.
void octal(char* field, size_t width, uint64_t value) {
    std::snprintf(
        field,
        width,
        "%0*llo",
        static_cast<int>(width - 1),
        static_cast<unsigned long long>(value));
}

// Appends one header block and, for a file, its contents. The name is copied without a length
// check, so it must have passed name_problem first.
void add_entry(
    std::vector<uint8_t>& tar,
    const std::string& name,
    bool dir,
    const std::vector<uint8_t>& data,
    uint64_t mtime) {
    char h[kBlock] = {};
    std::memcpy(h, name.data(), name.size());
    octal(h + 100, 8, dir ? 0755 : 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, dir ? 0 : data.size());
    octal(h + 136, 12, mtime);
    h[156] = dir ? '5' : '0';
    // Six bytes include the terminating NUL that ustar's magic calls for; the version "00" after
    // it has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The tar checksum is summed with its own field read as blanks, so this must precede the loop
    // and follow the other fields.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(h[i]);
    // The sum is at most 512 * 255 = 130560, octal 377000, so six digits suffice.
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    tar.insert(tar.end(), h, h + kBlock);
    if (!dir) {
        tar.insert(tar.end(), data.begin(), data.end());
        // Pads with zeros to a whole block: 700 bytes take 1024, an empty file takes none.
        tar.resize((tar.size() + kBlock - 1) / kBlock * kBlock, 0);
    }
}

// Returns an empty string for a usable path. A line break inside a name would split its manifest
// line in two.
std::string name_problem(const std::string& rel) {
    if (rel.size() + 1 > kMaxName) // a folder's entry carries a trailing "/"
        return "path longer than " + std::to_string(kMaxName - 1) + " bytes";
    for (char c : rel)
        if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20)
            return "path holds a control character";
    for (const auto& part : fs::path(rel)) {
        const std::string s = part.string();
        if (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t')
            return "a name starts or ends with a blank (the device trims manifest lines)";
    }
    return "";
}

struct Walker {
    fs::path root;
    uint64_t mtime;
    std::vector<uint8_t> body; // entries after the Manifest
    std::string lines;
    std::string error;

    void walk(const fs::path& dir, const std::string& rel) {
        std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), {});
        // Directory iteration order is unspecified, so sorting keeps the archive repeatable.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) {
            return a.path().filename() < b.path().filename();
        });
        std::vector<fs::directory_entry> dirs;
        for (const auto& e : entries) {
            const std::string name = e.path().filename().string();
            const std::string path = rel.empty() ? name : rel + "/" + name;
            if (const std::string p = name_problem(path); !p.empty()) {
                error = "resources: " + path + ": " + p;
                return;
            }
            // The link test is needed because is_regular_file and is_directory follow symbolic
            // links.
            if (e.is_symlink() || !(e.is_regular_file() || e.is_directory())) {
                error = "resources: " + path + ": neither a file nor a folder";
                return;
            }
            if (e.is_directory()) {
                dirs.push_back(e);
                continue;
            }
            if (rel.empty() && name == "Manifest") {
                error = "resources: a file named Manifest at the root would be replaced by the "
                        "generated one";
                return;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
            lines += "F:" + md5_hex(data) + ":" + std::to_string(data.size()) + ":" + path + "\n";
            add_entry(body, path, false, data, mtime);
        }
        // Folders come after the files beside them, and each D line precedes the folder's
        // contents. With b.txt and a/c.txt the order is b.txt, a, a/c.txt.
        for (const auto& d : dirs) {
            const std::string name = d.path().filename().string();
            const std::string path = rel.empty() ? name : rel + "/" + name;
            lines += "D:" + path + "\n";
            // Only the archive name gets the trailing slash; the D line goes without.
            add_entry(body, path + "/", true, {}, mtime);
            walk(d.path(), path);
            if (!error.empty())
                return;
        }
    }
};

} // namespace

ResourcesResult
pack_resources(const std::string& folder, const std::string& version, uint64_t timestamp) {
    ResourcesResult r;
    if (!fs::is_directory(folder)) {
        r.error = "resources: " + folder + " is not a folder";
        return r;
    }
    // A line break here would add a line of its own to the manifest.
    if (version.find_first_of("\r\n") != std::string::npos) {
        r.error = "resources: the version holds a line break";
        return r;
    }
    Walker w{folder, timestamp, {}, {}, {}};
    w.walk(folder, "");
    if (!w.error.empty()) {
        r.error = w.error;
        return r;
    }
    r.manifest = "V:" + version + "\nT:" + std::to_string(timestamp) + "\n" + w.lines;
    add_entry(
        r.tar,
        "Manifest",
        false,
        std::vector<uint8_t>(r.manifest.begin(), r.manifest.end()),
        timestamp);
    r.tar.insert(r.tar.end(), w.body.begin(), w.body.end());
    // Two zero blocks mark the end of a tar archive.
    r.tar.insert(r.tar.end(), 2 * kBlock, 0);
    return r;
}

} // namespace vela_pkg
