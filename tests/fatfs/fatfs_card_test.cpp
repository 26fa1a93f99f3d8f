// The card as the device lays it out (two partitions, both exFAT), files past 4 GiB, a volume
// written full, and the size of the disk transfers.
#include <gtest/gtest.h>

#include <regex>

#include "fatfs_fixture.h"

using namespace fatfs_test;

namespace {

// "start" and "size" of each partition, as sfdisk reads the table
std::vector<std::pair<uint64_t, uint64_t>> sfdisk_partitions(const std::string& img) {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    std::string out = sh_out("sfdisk --json " + img);
    // Relies on sfdisk writing size straight after start in each partition object, so the header
    // fields of the table, which lack that pair, do not match.
    std::regex re("\"start\":\\s*(\\d+),\\s*\"size\":\\s*(\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
         ++it)
        v.push_back({std::stoull((*it)[1]), std::stoull((*it)[2])});
    return v;
}

// fsck.exfat -n of one partition through a loop device over its byte range
int fsck_exfat_partition(const std::string& img, uint64_t start, uint64_t size, std::string* why) {
    // The table counts sectors but losetup takes bytes, hence the factor 512: a start of 2048
    // becomes an offset of 1048576. The size limit keeps the check from reading past the
    // partition's end.
    std::string loop = sh_out(
        "losetup -f --show -o " + std::to_string(start * 512) + " --sizelimit " +
        std::to_string(size * 512) + " " + img);
    // losetup ends the device name with a newline. Left in, it would split the fsck command below
    // into two shell lines.
    while (!loop.empty() && loop.back() == '\n')
        loop.pop_back();
    if (loop.empty()) {
        *why = "no loop device";
        // -2 lies outside what sh returns (-1, or an exit status from 0 up), so the caller can
        // tell a missing loop device from a failed check.
        return -2;
    }
    int rc = sh("fsck.exfat -n " + loop);
    sh("losetup -d " + loop);
    return rc;
}

TEST_F(ScratchTest, CardLayoutHasTwoExfatPartitionsThatMountAsTwoVolumes) {
    std::string img = dir + "/card.img";
    const uint64_t sectors = 2097152; // 1 GiB
    make_sparse(img, sectors * 512);
    ASSERT_TRUE(host_disk::attach(img));
    std::vector<BYTE> work(512);
    // Sizes in sectors: 0x80000 is 524288, or 256 MiB. The second entry asks for all the rest,
    // 1572864, although the first partition begins at sector 2048, so its last 2048 sectors do not
    // exist and the partition has to be cut at the card's end. A zero closes the list.
    const LBA_t table[4] = {0x80000, (LBA_t)(sectors - 0x80000), 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
    // No FM_SFD here, unlike format_whole_disk: each format has to go into its own partition and
    // leave the table in place. The zeros leave alignment and cluster size to f_mkfs.
    MKFS_PARM p = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &p, work.data(), 512), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &p, work.data(), 512), FR_OK);

    auto parts = sfdisk_partitions(img);
    ASSERT_EQ(parts.size(), 2u) << sh_out("sfdisk --json " + img);
    // the first starts at 1 MiB and is 256 MiB; the second runs to the card's end
    EXPECT_EQ(parts[0], (std::pair<uint64_t, uint64_t>(2048, 524288)));
    EXPECT_EQ(parts[1], (std::pair<uint64_t, uint64_t>(526336, sectors - 526336)));
    // type 7 (exFAT) for both, set by the format
    EXPECT_EQ(std::stoi(sh_out("sfdisk --part-type " + img + " 1")), 7);
    EXPECT_EQ(std::stoi(sh_out("sfdisk --part-type " + img + " 2")), 7);

    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_EXFAT);
    EXPECT_EQ(fs1.fs_type, FS_EXFAT);
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:/", &nfree, &pfs), FR_OK);
    // n_fatent is the cluster count plus the two reserved entries at the start of the FAT. The
    // data area must not be larger than the 256 MiB partition, and less than 6 MiB may go to the
    // file system's own structures.
    uint64_t total0 = (uint64_t)(pfs->n_fatent - 2) * pfs->csize * 512;
    EXPECT_LE(total0, 256ull << 20);
    EXPECT_GT(total0, 250ull << 20);
    ASSERT_EQ(f_getfree("1:/", &nfree, &pfs), FR_OK);
    EXPECT_GT((uint64_t)(pfs->n_fatent - 2) * pfs->csize * 512, 700ull << 20);

    // the second volume's writes stay inside its partition
    host_disk::guard(526336, (uint32_t)(sectors - 526336));
    ASSERT_EQ(f_mkdir("1:/apps_data"), FR_OK);
    // Written with a doubled slash and read back below with a single one: both spellings have to
    // lead to the same file.
    ASSERT_EQ(write_file("1://apps_data/x.bin", pattern(100000, 3)), FR_OK);
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
    host_disk::guard(2048, 524288);
    ASSERT_EQ(write_file("0:/backup.bin", pattern(5000, 4)), FR_OK);
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
    FRESULT res;
    EXPECT_TRUE(read_file("1:/apps_data/x.bin", &res) == pattern(100000, 3));
    EXPECT_EQ(res, FR_OK);
    EXPECT_TRUE(read_file("0:/backup.bin", &res) == pattern(5000, 4));
    FILINFO fi;
    EXPECT_EQ(f_stat("1:/backup.bin", &fi), FR_NO_FILE);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    host_disk::detach();

    if (geteuid() != 0)
        GTEST_SKIP() << "fsck of each partition needs a loop device (root)";
    std::string why;
    for (const auto& part : parts) {
        int rc = fsck_exfat_partition(img, part.first, part.second, &why);
        if (rc == -2)
            GTEST_SKIP() << why;
        EXPECT_EQ(rc, 0) << "partition at " << part.first;
    }
}

TEST_F(ScratchTest, ExfatFileBeyondFourGibOnASparseImage) {
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, 5ull << 30, FM_EXFAT));
    // 4294979641 needs 33 bits. Cut to 32 bits it would be 12345, which lies inside the first MiB,
    // so the tail would overwrite the head and the last comparison below would fail. It is also 57
    // bytes into a sector, so the write starts with a partial one.
    const uint64_t far = (4ull << 30) + 12345;
    auto head = pattern(1 << 20, 1), tail = pattern(65536, 2);
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/huge.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(f, head.data(), (UINT)head.size(), &bw), FR_OK);
    ASSERT_EQ(bw, head.size());
    // Seeking past the end of a file open for writing extends it, so clusters for the whole gap
    // are allocated here, before the tail is written.
    ASSERT_EQ(f_lseek(f, far), FR_OK);
    ASSERT_EQ(f_write(f, tail.data(), (UINT)tail.size(), &bw), FR_OK);
    ASSERT_EQ(bw, tail.size());
    ASSERT_EQ(f_close(f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/huge.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, far + 65536);
    ASSERT_EQ(f_open(f, "0:/huge.bin", FA_READ), FR_OK);
    std::vector<uint8_t> got(65536);
    ASSERT_EQ(f_lseek(f, far), FR_OK);
    ASSERT_EQ(f_read(f, got.data(), 65536, &bw), FR_OK);
    EXPECT_EQ(bw, 65536u);
    EXPECT_TRUE(got == tail);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();

    EXPECT_EQ(sh("fsck.exfat -n " + img), 0) << sh_out("fsck.exfat -n -v " + img);
    FuseMount m(img, dir + "/mnt", true);
    if (!m.ok())
        GTEST_SKIP() << "fsck passed; reading back through fuse not available: " << m.why();
    EXPECT_EQ(sh_out("stat -c %s " + dir + "/mnt/huge.bin"), std::to_string(far + 65536) + "\n");
    std::string t = sh_out("tail -c 65536 " + dir + "/mnt/huge.bin");
    EXPECT_TRUE(std::vector<uint8_t>(t.begin(), t.end()) == tail);
    std::string h = sh_out("head -c 1048576 " + dir + "/mnt/huge.bin");
    EXPECT_TRUE(std::vector<uint8_t>(h.begin(), h.end()) == head);
}

// One volume to format: fmt goes to f_mkfs and mib sets the size. With FM_FAT the size also
// decides between FAT12 and FAT16.
struct FullCase {
    const char* name;
    BYTE fmt;
    uint64_t mib;
};
void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.name;
}

class FullVolume : public ScratchTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullVolume, WritesUntilDeniedThenFsckIsClean) {
    const FullCase& k = GetParam();
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, k.mib << 20, k.fmt));
    ASSERT_EQ(f_mkdir("0:/a folder"), FR_OK);
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/a folder/filler.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    uint64_t written = 0;
    FRESULT res = FR_OK;
    for (uint32_t i = 0; i < 100000; i++) {
        // 32868 is 64 sectors plus 100 bytes, so each chunk starts 100 bytes further into a sector
        // than the one before. The seed i lets a chunk that lands in the wrong place show up when
        // read back.
        auto chunk = pattern(32868, i);
        UINT bw = 0;
        res = f_write(f, chunk.data(), (UINT)chunk.size(), &bw);
        written += bw;
        if (res != FR_OK)
            break;
    }
    EXPECT_EQ(res, FR_DENIED);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new folder needs a cluster of its own, so it is refused even where the root folder still
    // has room for an entry.
    EXPECT_EQ(f_mkdir("0:/one more"), FR_DENIED);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/a folder/filler.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, written);
    FRESULT rr;
    auto back = read_file("0:/a folder/filler.bin", &rr);
    ASSERT_EQ(rr, FR_OK);
    ASSERT_EQ(back.size(), written);
    // Replays the chunks by seed and cuts the last to what was stored: with 70000 bytes written, i
    // = 2 compares 70000 - 65736 = 4264 bytes. The ull keeps the offset in 64 bits.
    for (uint32_t i = 0; i * 32868ull < written; i++) {
        auto chunk = pattern(32868, i);
        size_t n = std::min<uint64_t>(32868, written - i * 32868ull);
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + n, back.begin() + i * 32868ull)) << i;
    }
    // space comes back when the file goes
    ASSERT_EQ(f_unlink("0:/a folder/filler.bin"), FR_OK);
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    EXPECT_GE((uint64_t)nfree * pfs->csize * 512, written);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    if (k.fmt == FM_EXFAT)
        EXPECT_EQ(sh("fsck.exfat -n " + img), 0) << sh_out("fsck.exfat -n -v " + img);
    else
        EXPECT_EQ(sh("fsck.fat -n " + img), 0) << sh_out("fsck.fat -n " + img);
}

TEST_P(FullVolume, FullVolumeFileIsCleanBeforeRemoval) {
    const FullCase& k = GetParam();
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, k.mib << 20, k.fmt));
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/filler.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    auto chunk = pattern(65536, 7);
    UINT bw = 1;
    FRESULT res = FR_OK;
    for (int i = 0; res == FR_OK && i < 2000; i++) // 2000 chunks: more than any volume here
        res = f_write(f, chunk.data(), (UINT)chunk.size(), &bw);
    EXPECT_EQ(res, FR_DENIED);
    // The refused call stores nothing, so room for less than a whole chunk has to be used up by an
    // earlier call that still returned FR_OK.
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    if (k.fmt == FM_EXFAT) {
        EXPECT_EQ(sh("fsck.exfat -n " + img), 0) << sh_out("fsck.exfat -n -v " + img);
    } else {
        EXPECT_EQ(sh("fsck.fat -n " + img), 0) << sh_out("fsck.fat -n " + img);
        std::smatch m;
        std::string out = sh_out("fsck.fat -n -v " + img);
        ASSERT_TRUE(std::regex_search(out, m, std::regex("(\\d+)/(\\d+) clusters")));
        EXPECT_EQ(m[1], m[2]); // every cluster in use
    }
}

// FAT32 needs at least 65525 clusters. 40 MiB are 81920 sectors, so that case fits with one sector
// per cluster and not with two.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    FullVolume,
    ::testing::Values(
        FullCase{"Fat12", FM_FAT, 2},
        FullCase{"Fat16", FM_FAT, 16},
        FullCase{"Fat32", FM_FAT32, 40},
        FullCase{"Exfat", FM_EXFAT, 8}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ScratchTest, LargeAlignedReadsAndWritesAreMultiSectorTransfers) {
    std::string img = dir + "/card.img", src = dir + "/one_mib.bin";
    make_sparse(img, 300 << 20);
    // 300 MiB in 4 KiB clusters give about 76800 clusters, enough for FAT32. The 1 MiB file takes
    // 256 of them, so a transfer of 2048 sectors has to join 256 clusters.
    ASSERT_EQ(sh("mkfs.fat -F 32 -s 8 " + img), 0); // 4 KiB clusters
    auto data = pattern(1 << 20, 5);
    write_host_file(src, data);
    ASSERT_EQ(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + src + " ::/one_mib.bin"), 0);
    ASSERT_TRUE(host_disk::attach(img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/one_mib.bin", FA_READ), FR_OK);
    std::vector<uint8_t> got(1 << 20);
    host_disk::clear_transfers();
    UINT br;
    ASSERT_EQ(f_read(f, got.data(), (UINT)got.size(), &br), FR_OK);
    EXPECT_EQ(br, 1u << 20);
    EXPECT_TRUE(got == data);
    unsigned reads = 0, data_sectors = 0, biggest = 0;
    for (const auto& t : host_disk::transfers()) {
        EXPECT_FALSE(t.write);
        reads++;
        if (t.count > 1)
            data_sectors += t.count;
        biggest = std::max(biggest, t.count);
    }
    // a file that mcopy laid out in one run: one transfer of 2048 sectors, a few FAT sectors
    EXPECT_EQ(biggest, 2048u);
    EXPECT_EQ(data_sectors, 2048u);
    // One data transfer plus at most three for the FAT: 256 entries of 4 bytes are 1024 bytes,
    // which touch three sectors when they do not start on a sector edge.
    EXPECT_LE(reads, 4u);
    ASSERT_EQ(f_close(f), FR_OK);

    ASSERT_EQ(f_open(f, "0:/copy.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    host_disk::clear_transfers();
    UINT bw;
    ASSERT_EQ(f_write(f, data.data(), (UINT)data.size(), &bw), FR_OK);
    EXPECT_EQ(bw, 1u << 20);
    biggest = 0;
    for (const auto& t : host_disk::transfers())
        if (t.write)
            biggest = std::max(biggest, t.count);
    EXPECT_EQ(biggest, 2048u);
    // Counts reads and writes up to here, without what f_close adds. Going cluster by cluster
    // would take 256 data writes alone.
    EXPECT_LT(host_disk::transfers().size(), 40u);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
}

} // namespace

namespace {

class Fragmented : public ScratchTest, public ::testing::WithParamInterface<FullCase> {};

// Two files written in turns take clusters in turns: each is a chain of fragments (on exFAT the
// first file starts contiguous and is then moved to a FAT chain).
TEST_P(Fragmented, InterleavedFilesStayReadableAndGiveTheirSpaceBack) {
    const FullCase& k = GetParam();
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, k.mib << 20, k.fmt));
    DWORD free_before;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &free_before, &pfs), FR_OK);
    FIL* a = new FIL;
    FIL* b = new FIL;
    ASSERT_EQ(f_open(a, "0:/first.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_open(b, "0:/second.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    std::vector<uint8_t> da, db;
    for (uint32_t i = 0; i < 24; i++) {
        // First-file pieces grow from 5000 to 12153 bytes and second-file pieces shrink from 7000
        // to 4769, so cluster edges fall at changing places. Seeds 0 to 23 and 100 to 123 do not
        // overlap, so data that strays into the other file is noticed.
        auto ca = pattern(5000 + i * 311, i), cb = pattern(7000 - i * 97, 100 + i);
        UINT bw;
        ASSERT_EQ(f_write(a, ca.data(), (UINT)ca.size(), &bw), FR_OK);
        ASSERT_EQ(f_write(b, cb.data(), (UINT)cb.size(), &bw), FR_OK);
        da.insert(da.end(), ca.begin(), ca.end());
        db.insert(db.end(), cb.begin(), cb.end());
    }
    ASSERT_EQ(f_close(a), FR_OK);
    ASSERT_EQ(f_close(b), FR_OK);
    delete a;
    delete b;
    FRESULT res;
    EXPECT_TRUE(read_file("0:/first.bin", &res) == da);
    EXPECT_TRUE(read_file("0:/second.bin", &res) == db);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    bool exfat = k.fmt == FM_EXFAT;
    std::string fsck = (exfat ? "fsck.exfat -n " : "fsck.fat -n ") + img;
    EXPECT_EQ(sh(fsck), 0) << sh_out(fsck);
    if (exfat) {
        // No skip when fuse is missing, since the deletion part below still has to run. The mount
        // ends with this block, before the image is attached again.
        FuseMount m(img, dir + "/mnt", true);
        if (m.ok()) {
            EXPECT_TRUE(read_host_file(dir + "/mnt/first.bin") == da);
            EXPECT_TRUE(read_host_file(dir + "/mnt/second.bin") == db);
        }
    } else {
        ASSERT_EQ(
            sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::/first.bin " + dir + "/first.bin"),
            0);
        EXPECT_TRUE(read_host_file(dir + "/first.bin") == da);
    }
    ASSERT_TRUE(host_disk::attach(img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_unlink("0:/first.bin"), FR_OK);
    ASSERT_EQ(f_unlink("0:/second.bin"), FR_OK);
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK); // counted afresh from the disk
    DWORD free_after;
    ASSERT_EQ(f_getfree("0:", &free_after, &pfs), FR_OK);
    // Equality holds only if each cluster of both chains was freed; two entries are too few to
    // make the root folder grow.
    EXPECT_EQ(free_after, free_before);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    EXPECT_EQ(sh(fsck), 0) << sh_out(fsck);
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    Fragmented,
    ::testing::Values(FullCase{"Fat16", FM_FAT, 16}, FullCase{"Exfat", FM_EXFAT, 16}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
