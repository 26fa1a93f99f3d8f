// Bytes a file never had written read as zero, to our code and to the tools, even where its
// clusters still hold a deleted file's contents: a write past the end (or past an exFAT file's
// valid data length) zeroes the gap on the disk first, a FAT file grown by a seek is zeroed when
// it is closed, and an exFAT read between the valid data length and the size gives zeros (the
// exFAT format's rule for that range).
#include <gtest/gtest.h>

#include "fatfs_fixture.h"
#include "image_layout.h"

using namespace fatfs_test;

namespace {

// A tool-made volume whose free clusters hold a deleted file's bytes: the file was copied in and
// removed by mtools (FAT16) or through the exFAT fuse driver, neither of which clears clusters.
class StaleVolume : public ScratchTest, public ::testing::WithParamInterface<VolumeKind> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        exfat = GetParam().exfat;
        img = dir + "/card.img";
        make_sparse(img, 16 << 20);
        ASSERT_EQ(sh(exfat ? "mkfs.exfat -c 4096 " + img : "mkfs.fat -F 16 -s 4 " + img), 0);
        std::string stale = dir + "/stale.bin";
        write_host_file(stale, pattern(64 << 10, 77));
        if (exfat) {
            {
                FuseMount m(img, dir + "/mnt", false);
                ASSERT_TRUE(m.ok()) << m.why();
                ASSERT_EQ(sh("cp " + stale + " " + dir + "/mnt/stale.bin"), 0);
                ASSERT_TRUE(m.unmount());
            }
            stale_first = find_entry(img, read_layout(img), 0, "stale.bin").first;
            FuseMount m(img, dir + "/mnt", false);
            ASSERT_TRUE(m.ok()) << m.why();
            ASSERT_EQ(sh("rm " + dir + "/mnt/stale.bin"), 0);
            ASSERT_TRUE(m.unmount());
        } else {
            ASSERT_EQ(sh(mtools + "mcopy -i " + img + " " + stale + " ::/STALE.BIN"), 0);
            stale_first = find_entry(img, read_layout(img), 0, "STALE   BIN").first;
            ASSERT_EQ(sh(mtools + "mdel -i " + img + " ::/STALE.BIN"), 0);
        }
        ASSERT_GE(stale_first, 2u);
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    }
    // The file as the volume's other readers see it: mtools, or the fuse driver, which reads the
    // clusters up to the size whatever the valid data length says.
    std::vector<uint8_t> tool_read(const std::string& name) {
        std::string out = dir + "/out.bin";
        if (exfat) {
            FuseMount m(img, dir + "/mnt", true);
            EXPECT_TRUE(m.ok()) << m.why();
            EXPECT_EQ(sh("cp " + dir + "/mnt/" + name + " " + out), 0);
            EXPECT_TRUE(m.unmount());
        } else {
            EXPECT_EQ(sh(mtools + "mcopy -n -i " + img + " ::/" + name + " " + out), 0);
        }
        return read_host_file(out);
    }
    void unmount() {
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        host_disk::detach();
    }
    int fsck() { return sh((exfat ? "fsck.exfat -n " : "fsck.fat -n ") + img); }
    FileEntry entry(const char* exfat_name, const char* sfn) {
        return find_entry(img, read_layout(img), 0, exfat ? exfat_name : sfn);
    }
    bool exfat = false;
    std::string img;
    uint32_t stale_first = 0;
};

TEST_P(StaleVolume, WritePastTheEndZeroesTheGapOnTheDisk) {
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/gap.bin", FA_WRITE | FA_READ | FA_CREATE_NEW), FR_OK);
    auto head = pattern(100, 1), tail = pattern(10, 2);
    UINT n;
    ASSERT_EQ(f_write(f, head.data(), 100, &n), FR_OK);
    ASSERT_EQ(f_lseek(f, 50000), FR_OK);
    host_disk::clear_transfers();
    ASSERT_EQ(f_write(f, tail.data(), 10, &n), FR_OK);
    // the gap's sectors, and the one the 10 bytes go into, are not read back: nothing in them is
    // the file's
    uint64_t first = read_layout(img).cluster_ofs(stale_first) / 512;
    unsigned read_back = 0;
    for (const auto& t : host_disk::transfers())
        read_back += !t.write && t.sector >= first;
    EXPECT_EQ(read_back, 0u);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    std::vector<uint8_t> want(50010, 0);
    std::copy(head.begin(), head.end(), want.begin());
    std::copy(tail.begin(), tail.end(), want.begin() + 50000);
    FRESULT res;
    EXPECT_TRUE(read_file("0:/gap.bin", &res) == want);
    EXPECT_EQ(res, FR_OK);
    unmount();
    FileEntry e = entry("gap.bin", "GAP     BIN");
    EXPECT_EQ(e.first, stale_first) << "the file should lie on the deleted file's clusters";
    EXPECT_EQ(e.size, 50010u);
    EXPECT_EQ(e.valid, 50010u);
    EXPECT_TRUE(tool_read(exfat ? "gap.bin" : "GAP.BIN") == want);
    EXPECT_EQ(fsck(), 0);
}

TEST_P(StaleVolume, SeekPastTheEndThenCloseShowsNoStaleBytes) {
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/grown.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    auto head = pattern(100, 3);
    UINT n;
    ASSERT_EQ(f_write(f, head.data(), 100, &n), FR_OK);
    ASSERT_EQ(f_lseek(f, 20000), FR_OK);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    std::vector<uint8_t> want(20000, 0);
    std::copy(head.begin(), head.end(), want.begin());
    FRESULT res;
    EXPECT_TRUE(read_file("0:/grown.bin", &res) == want);
    EXPECT_EQ(res, FR_OK);
    unmount();
    FileEntry e = entry("grown.bin", "GROWN   BIN");
    EXPECT_EQ(e.first, stale_first);
    EXPECT_EQ(e.size, 20000u);
    if (exfat) {
        // nothing was written past 100: the valid data length says so and the gap is left alone
        EXPECT_EQ(e.valid, 100u);
    } else {
        EXPECT_TRUE(tool_read("GROWN.BIN") == want);
    }
    EXPECT_EQ(fsck(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    StaleVolume,
    ::testing::Values(VolumeKind{"Fat16", false}, VolumeKind{"Exfat", true}),
    [](const auto& i) { return std::string(i.param.name); });

// An exFAT file of 10000 bytes whose valid data length was cut to 4000 (a writer that stopped
// early): its clusters still hold the old bytes past 4000.
class ShortValidLength : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        img = dir + "/x.img";
        make_sparse(img, 16 << 20);
        ASSERT_EQ(sh("mkfs.exfat -c 4096 " + img), 0);
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(write_file("0:/short.bin", pattern(10000, 1)), FR_OK);
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        e = find_entry(img, read_layout(img), 0, "short.bin");
        ASSERT_NE(e.ofs, 0u);
        ASSERT_TRUE(e.contiguous);
        set_valid_length(img, e, 4000);
        ASSERT_EQ(sh("fsck.exfat -n " + img), 0);
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        f = new FIL;
    }
    void TearDown() override {
        delete f;
        ScratchTest::TearDown();
    }
    std::string img;
    FileEntry e;
    FIL* f = nullptr;
};

TEST_F(ShortValidLength, ReadsPastTheValidLengthGiveZerosWhateverTheirShape) {
    struct Read {
        uint64_t at;
        UINT len;
    };
    // straddling the valid length, whole sectors past it, a seek into the zero range, to the end
    const Read reads[] = {
        {3990, 20}, {4096, 1024}, {3584, 4096}, {7000, 1}, {8192, 1808}, {0, 10000}};
    auto old = pattern(10000, 1);
    ASSERT_EQ(f_open(f, "0:/short.bin", FA_READ), FR_OK);
    for (const auto& r : reads) {
        SCOPED_TRACE("at " + std::to_string(r.at) + " length " + std::to_string(r.len));
        std::vector<uint8_t> want(r.len), got(r.len, 0xEE);
        for (UINT i = 0; i < r.len; i++)
            want[i] = r.at + i < 4000 ? old[r.at + i] : 0;
        UINT n = 0;
        ASSERT_EQ(f_lseek(f, r.at), FR_OK);
        ASSERT_EQ(f_read(f, got.data(), r.len, &n), FR_OK);
        EXPECT_EQ(n, r.len);
        EXPECT_TRUE(got == want);
    }
    EXPECT_EQ(f_close(f), FR_OK);
}

TEST_F(ShortValidLength, WritePastTheValidLengthZeroesTheGapFirst) {
    ASSERT_EQ(f_open(f, "0:/short.bin", FA_READ | FA_WRITE), FR_OK);
    uint8_t z[1];
    UINT n;
    ASSERT_EQ(f_lseek(f, 5990), FR_OK);
    ASSERT_EQ(f_read(f, z, 1, &n), FR_OK); // the file's sector buffer holds old bytes now
    ASSERT_EQ(f_lseek(f, 6000), FR_OK);
    auto mid = pattern(10, 5);
    ASSERT_EQ(f_write(f, mid.data(), 10, &n), FR_OK);
    ASSERT_EQ(f_close(f), FR_OK);
    auto want = pattern(10000, 1);
    std::fill(want.begin() + 4000, want.end(), 0);
    std::copy(mid.begin(), mid.end(), want.begin() + 6000);
    FRESULT res;
    EXPECT_TRUE(read_file("0:/short.bin", &res) == want);
    EXPECT_EQ(res, FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    FileEntry after = find_entry(img, read_layout(img), 0, "short.bin");
    EXPECT_EQ(after.size, 10000u);
    EXPECT_EQ(after.valid, 6010u);
    // on the disk, up to the new valid length: the old head, zeros, the new bytes
    auto disk = peek(img, read_layout(img).cluster_ofs(e.first), 6010);
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), want.begin()));
    EXPECT_EQ(sh("fsck.exfat -n " + img), 0);
}

// A write that starts at the valid length, inside a sector the file's buffer holds as read:
// the sector goes back with zeros past the new bytes, not with what the clusters held.
TEST_F(ShortValidLength, WriteAtTheValidLengthWritesNoOldBytesBack) {
    ASSERT_EQ(f_open(f, "0:/short.bin", FA_READ | FA_WRITE), FR_OK);
    uint8_t z[1];
    UINT n;
    ASSERT_EQ(f_lseek(f, 4000), FR_OK);
    ASSERT_EQ(f_read(f, z, 1, &n), FR_OK);
    EXPECT_EQ(z[0], 0);
    ASSERT_EQ(f_lseek(f, 4000), FR_OK);
    auto mid = pattern(10, 6);
    ASSERT_EQ(f_write(f, mid.data(), 10, &n), FR_OK);
    ASSERT_EQ(f_close(f), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    EXPECT_EQ(find_entry(img, read_layout(img), 0, "short.bin").valid, 4010u);
    std::vector<uint8_t> want(4096, 0);
    auto old = pattern(10000, 1);
    std::copy(old.begin(), old.begin() + 4000, want.begin());
    std::copy(mid.begin(), mid.end(), want.begin() + 4000);
    EXPECT_TRUE(peek(img, read_layout(img).cluster_ofs(e.first), 4096) == want);
    EXPECT_EQ(sh("fsck.exfat -n " + img), 0);
}

} // namespace
