// Where a FAT16/FAT32 or exFAT volume keeps its structures in an image file, read from its boot
// sector with the on-disk layout of the formats written out here, independently of the code
// under test: FAT entries, clusters, and the directory entry of a file in a folder's first
// cluster. Tests use it to damage a tool-made volume exactly and to look at the bytes a write
// left on the disk. The volume starts at byte 0 of the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fatfs_test {

struct Layout {
    bool exfat = false;
    int fats = 1;            // FAT copies
    int width = 2;           // bytes per FAT entry
    uint64_t fat_ofs = 0;    // the first FAT
    uint64_t fat_bytes = 0;  // one FAT
    uint64_t heap_ofs = 0;   // cluster 2
    uint32_t cluster = 0;    // bytes per cluster
    uint32_t clusters = 0;   // data clusters
    uint32_t root = 0;       // first cluster of the root (0: FAT16's fixed root)
    uint64_t root_ofs = 0;   // FAT16's fixed root
    uint32_t root_bytes = 0; // its length

    uint64_t cluster_ofs(uint32_t c) const { return heap_ofs + uint64_t(c - 2) * cluster; }
    uint32_t end_of_chain() const {
        return exfat ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0x0FFFFFFFu;
    }
    uint32_t bad_cluster() const {
        return exfat ? 0xFFFFFFF7u : width == 2 ? 0xFFF7u : 0x0FFFFFF7u;
    }
};

Layout read_layout(const std::string& img);

uint32_t fat_entry(const std::string& img, const Layout& l, uint32_t c);
void set_fat_entry(const std::string& img, const Layout& l, uint32_t c, uint32_t v); // every copy
// The chain from first, followed until an end mark, a value outside the volume, or max clusters.
std::vector<uint32_t>
follow_chain(const std::string& img, const Layout& l, uint32_t first, size_t max);

// A file's or folder's entry: FAT by its 11-byte short name, exFAT by its (ASCII) name.
struct FileEntry {
    uint64_t ofs = 0; // of the short entry, or the exFAT file entry; 0: not found
    uint32_t first = 0;
    uint64_t size = 0;
    uint64_t valid = 0;      // exFAT valid data length (FAT: the size)
    bool contiguous = false; // exFAT: no FAT chain
};
// dir_cluster 0: the root
FileEntry
find_entry(const std::string& img, const Layout& l, uint32_t dir_cluster, const std::string& name);
// exFAT: a new valid data length in the file's stream entry, with the set checksum to match
void set_valid_length(const std::string& img, const FileEntry& e, uint64_t valid);

} // namespace fatfs_test
