// Shared pieces of the file-system tests: scratch folders, images, shell tools and a tree of
// host files to copy in and compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace fatfs_test {

// Runs a shell command; its exit status (-1 when it could not run).
int sh(const std::string& cmd);
std::string sh_out(const std::string& cmd); // its standard output

// Test data: bytes that depend on the seed only.
std::vector<uint8_t> pattern(size_t n, uint32_t seed);
void write_host_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_host_file(const std::string& path);
void make_sparse(const std::string& path, uint64_t bytes);

// Bytes of an image file at an offset, written in place or read; little-endian fields.
void patch(const std::string& img, uint64_t ofs, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> peek(const std::string& img, uint64_t ofs, size_t n);
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n);
std::vector<uint8_t> le_bytes(uint64_t v, int n);

// One file or folder of a tree, path relative to its root with '/' separators.
struct Entry {
    std::string path;
    bool dir;
    uint64_t size;
    uint32_t seed;
};
// Long names, folders eight deep, sizes around sector and cluster edges.
std::vector<Entry> sample_tree(bool unicode);
void make_host_tree(const std::string& root, const std::vector<Entry>& tree);

// What our file system sees below a path: relative path -> (is dir, size).
std::map<std::string, std::pair<bool, uint64_t>> list_tree(const std::string& vol_path);
// Reads a whole file through f_read in uneven pieces.
std::vector<uint8_t> read_file(const std::string& path, FRESULT* res);
FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data);
// Copies a host tree in through our file system.
void put_tree(const std::string& vol_root, const std::vector<Entry>& tree);

// A loop device with the exFAT fuse driver mounted on it, when the machine allows.
class FuseMount {
  public:
    FuseMount(const std::string& image, const std::string& dir, bool read_only);
    ~FuseMount();
    bool ok() const { return ok_; }
    std::string why() const { return why_; }
    bool unmount();

  private:
    std::string loop_, dir_, why_;
    bool ok_ = false;
};

class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A sparse image of bytes at img, attached as the disk, formatted whole (no partition table)
    // as fmt with a work buffer of work_size bytes, and mounted as "0:" on fs0.
    ::testing::AssertionResult
    format_whole_disk(const std::string& img, uint64_t bytes, BYTE fmt, UINT work_size = 4096);
    std::string dir; // removed afterwards
    FATFS fs0{}, fs1{};
};

// mtools on images it did not make itself
inline const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";

// A table row of tests run on both kinds of volume.
struct VolumeKind {
    const char* name;
    bool exfat;
};
inline void PrintTo(const VolumeKind& k, std::ostream* os) {
    *os << k.name;
}

} // namespace fatfs_test
