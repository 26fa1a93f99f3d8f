// A corrupt or hostile card: bad boot sectors, chains that loop or leave the volume, entries
// with bad checksums or impossible sizes, partition tables that overlap, failing transfers.
// Each gives an FR_* error (or bounded, harmless data), never a crash, a hang or a write
// outside the volume. Structures are found and patched with the on-disk layout written out
// here, independently of the code under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "fatfs_fixture.h"

using namespace fatfs_test;

namespace {

// A FAT16 volume made by mkfs.fat: a file of five clusters, a folder of two clusters
struct Fat16Image {
    std::string img;
    // The offsets and the cluster size are in bytes; make_fat16 works them out from the boot
    // sector.
    uint32_t fat_ofs = 0, data_ofs = 0, cluster = 0, root_ofs = 0;
    // The number of data clusters. Numbering starts at 2, so the last valid cluster is clusters +
    // 1.
    uint32_t clusters = 0;

    uint64_t cluster_ofs(uint32_t c) const { return data_ofs + (uint64_t)(c - 2) * cluster; }
    // A FAT16 entry takes two bytes, so cluster 5 is at fat_ofs + 10. This is the first copy of
    // the table; other copies stay as they were.
    uint64_t fat_entry_ofs(uint32_t c) const { return fat_ofs + 2ull * c; }
    // the 32-byte entry of a short name in a folder's first cluster (or the root)
    uint64_t find_entry(const char* sfn11, uint64_t dir_ofs, uint32_t span) const {
        auto d = peek(img, dir_ofs, span);
        for (uint32_t i = 0; i < span; i += 32)
            if (!memcmp(d.data() + i, sfn11, 11))
                return dir_ofs + i;
        // Zero can mean "not found" because the boot sector is at offset 0, so no entry can be
        // there.
        return 0;
    }
};

// Builds an intact image with host tools, so the files do not depend on the code under test, and
// reads the layout from the boot sector. It returns void because ASSERT needs that.
void make_fat16(const std::string& dir, Fat16Image* im) {
    im->img = dir + "/fat16.img";
    make_sparse(im->img, 16 << 20);
    ASSERT_EQ(sh("mkfs.fat -F 16 -s 4 " + im->img), 0); // 2 KiB clusters
    auto b = peek(im->img, 0, 512);
    im->cluster = b[13] * 512u;
    // These are counts of 512-byte sectors, except nfat, the number of tables, and nroot, the
    // number of 32-byte root entries.
    uint32_t rsvd = le(b, 14, 2), nfat = b[16], nroot = le(b, 17, 2), fatsz = le(b, 22, 2);
    // The 16-bit total is zero when the count is stored in the 32-bit field instead.
    uint32_t tot = le(b, 19, 2) ? le(b, 19, 2) : le(b, 32, 4);
    // The areas follow each other on the disk: reserved sectors, tables, root folder, data. Each
    // offset builds on the one before.
    im->fat_ofs = rsvd * 512;
    im->root_ofs = (rsvd + nfat * fatsz) * 512;
    im->data_ofs = im->root_ofs + nroot * 32;
    im->clusters = (tot - im->data_ofs / 512) / b[13];
    // 5 * 2048 = 10240 bytes. This file goes onto the empty volume first because tests patch the
    // table entries of c + 1 and c + 2 and so need its clusters to be consecutive.
    write_host_file(dir + "/chain.bin", pattern(5 * im->cluster, 1));
    ASSERT_EQ(sh(mtools + "mcopy -i " + im->img + " " + dir + "/chain.bin ::/CHAIN.BIN"), 0);
    ASSERT_EQ(sh(mtools + "mmd -i " + im->img + " ::/LOOPDIR"), 0);
    write_host_file(dir + "/small.txt", pattern(10, 2));
    // A name of 29 or 30 characters takes three long-name entries and a short one. Forty files
    // need 160 entries, and a 2 KiB cluster holds 64, so the folder's first cluster is full and
    // its chain goes on.
    for (int i = 0; i < 40; i++) {
        std::string n = "::/LOOPDIR/a file with a long name " + std::to_string(i) + ".txt";
        ASSERT_EQ(sh(mtools + "mcopy -i " + im->img + " " + dir + "/small.txt '" + n + "'"), 0);
    }
}

// SetUp leaves an intact image. A test first patches it, then calls mount(), which only attaches
// the image, and then f_mount.
class Corrupt : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        make_fat16(dir, &im);
    }
    void mount() {
        ASSERT_TRUE(host_disk::attach(im.img));
        // 16 MiB is 32768 sectors of 512 bytes, so the guard covers exactly the image, and a write
        // beyond it is counted.
        host_disk::guard(0, 32768);
    }
    // Bytes 26 and 27 of an entry hold the first cluster. The name is in its on-disk form: 11
    // characters, padded with spaces and without the dot.
    uint32_t start_of(const char* sfn, uint64_t dir_ofs, uint32_t span) {
        uint64_t e = im.find_entry(sfn, dir_ofs, span);
        EXPECT_NE(e, 0u) << sfn;
        return le(peek(im.img, e + 26, 2), 0, 2);
    }
    Fat16Image im;
};

struct BootPatch {
    const char* name;
    uint32_t ofs;
    std::vector<uint8_t> bytes;
};
void PrintTo(const BootPatch& c, std::ostream* os) {
    *os << c.name;
}

class BadBootSector : public Corrupt, public ::testing::WithParamInterface<BootPatch> {};

// Besides the mount, a later call must give the same refusal, and nothing at all may be written to
// a card that was not recognised.
TEST_P(BadBootSector, RefusedAtMount) {
    patch(im.img, GetParam().ofs, GetParam().bytes);
    mount();
    EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NO_FILESYSTEM);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/CHAIN.BIN", &fi), FR_NO_FILESYSTEM);
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
    EXPECT_EQ(
        std::count_if(
            host_disk::transfers().begin(),
            host_disk::transfers().end(),
            [](auto& t) { return t.write; }),
        0);
}

// The bytes are little-endian: 00 04 is 1024, and 01 02 is 513 root entries, or 16416 bytes, which
// is not a whole number of sectors. A table of one sector has room for only 256 entries, far fewer
// than this volume's clusters need.
INSTANTIATE_TEST_SUITE_P(
    Fat16,
    BadBootSector,
    ::testing::Values(
        BootPatch{"SectorSize1024", 11, {0x00, 0x04}},
        BootPatch{"ClusterOf3Sectors", 13, {3}},
        BootPatch{"NoReservedSector", 14, {0, 0}},
        BootPatch{"NoFat", 16, {0}},
        BootPatch{"NoRootEntries", 17, {0, 0}},
        BootPatch{"RootEntriesNotWholeSectors", 17, {0x01, 0x02}},
        BootPatch{"NoSectors", 19, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        BootPatch{"FatTooSmall", 22, {1, 0}},
        BootPatch{"NoSignature", 510, {0, 0}},
        BootPatch{
            "LargerThanTheDisk", 19, {0, 0, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}}),
    [](const auto& i) { return std::string(i.param.name); });

struct ChainPatch {
    const char* name;
    int value; // the second cluster's FAT entry; -1: the cluster count + 2 (first past the end)
};
void PrintTo(const ChainPatch& c, std::ostream* os) {
    *os << c.name;
}

class ChainLeavesVolume : public Corrupt, public ::testing::WithParamInterface<ChainPatch> {};

// The first cluster's entry is intact and leads to the second, whose entry is the bad one. The
// read therefore delivers two clusters and fails on the way to the third.
TEST_P(ChainLeavesVolume, ReadGivesInternalErrorAndStaysFailed) {
    uint32_t c = start_of("CHAIN   BIN", im.root_ofs, 512 * 32);
    // Valid numbers run from 2 to clusters + 1, so clusters + 2 is the first one outside.
    uint32_t v = GetParam().value < 0 ? im.clusters + 2 : (uint32_t)GetParam().value;
    patch(im.img, im.fat_entry_ofs(c + 1), le_bytes(v, 2));
    mount();
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/CHAIN.BIN", FA_READ | FA_WRITE), FR_OK);
    std::vector<uint8_t> buf(5 * im.cluster);
    UINT br = 0;
    EXPECT_EQ(f_read(f, buf.data(), (UINT)buf.size(), &br), FR_INT_ERR);
    EXPECT_EQ(br, 2 * im.cluster); // the two good clusters
    // The error stays with the open file, so this write is refused as well. Nothing was changed,
    // so the close after it succeeds.
    EXPECT_EQ(f_write(f, buf.data(), 100, &br), FR_INT_ERR);
    EXPECT_EQ(f_close(f), FR_OK);
    delete f;
    // Removing the file has to follow the same broken chain to free it. Which error comes back is
    // left open.
    EXPECT_NE(f_unlink("0:/CHAIN.BIN"), FR_OK);
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
}

// 0xFFF0 and 0xFFF7 are too large for a cluster of this volume but lie below 0xFFF8, where the end
// marks start, so they must not pass for a normal end of the chain.
INSTANTIATE_TEST_SUITE_P(
    Fat16,
    ChainLeavesVolume,
    ::testing::Values(
        ChainPatch{"FreeCluster", 0},
        ChainPatch{"ReservedOne", 1},
        ChainPatch{"PastTheLastCluster", -1},
        ChainPatch{"ReservedRange", 0xFFF0},
        ChainPatch{"BadClusterMark", 0xFFF7}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Corrupt, FileChainThatLoopsReadsUpToTheLoopAndCannotBeFreed) {
    uint32_t c = start_of("CHAIN   BIN", im.root_ofs, 512 * 32);
    patch(im.img, im.fat_entry_ofs(c + 2), le_bytes(c, 2)); // third cluster back to the first
    mount();
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FRESULT res;
    auto got = read_file("0:/CHAIN.BIN", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_LE(got.size(), 3u * im.cluster); // clusters 1, 2, 3, never 1 again
    auto want = pattern(5 * im.cluster, 1);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    EXPECT_EQ(f_unlink("0:/CHAIN.BIN"), FR_INT_ERR);
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
}

TEST_F(Corrupt, FolderChainThatLoopsEndsInAnInternalError) {
    uint32_t d = start_of("LOOPDIR    ", im.root_ofs, 512 * 32);
    // Read before the patch, to make sure the folder really continues in another cluster. Only
    // then is its first cluster full, with no end mark that would stop the walk before the loop.
    auto fat = peek(im.img, im.fat_entry_ofs(d), 2);
    uint32_t second = le(fat, 0, 2);
    ASSERT_GE(second, 2u);
    ASSERT_LT(second, 0xFFF0u) << "the folder should span two clusters";
    patch(im.img, im.fat_entry_ofs(d), le_bytes(d, 2)); // its first cluster, full, to itself
    mount();
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    DIR dj;
    ASSERT_EQ(f_opendir(&dj, "0:/LOOPDIR"), FR_OK);
    FRESULT res = FR_OK;
    int calls = 0;
    // The limit turns an endless walk into a failed check instead of a test that hangs.
    for (; calls < 100000; calls++) {
        FILINFO fi;
        res = f_readdir(&dj, &fi);
        if (res != FR_OK || !fi.fname[0])
            break;
    }
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_LT(calls, 70000); // a folder holds 65536 entries at most
    FILINFO fi;
    // A name that is not there can only be ruled out by walking the whole folder, so the lookup
    // runs into the loop too.
    EXPECT_EQ(f_stat("0:/LOOPDIR/not there", &fi), FR_INT_ERR);
    FIL* f = new FIL;
    // Creating a file also has to search the folder first. Either error will do, as long as no
    // file is created.
    FRESULT cr = f_open(f, "0:/LOOPDIR/new file", FA_WRITE | FA_CREATE_NEW);
    EXPECT_TRUE(cr == FR_INT_ERR || cr == FR_DENIED) << cr;
    delete f;
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
}

struct EntryPatch {
    const char* name;
    uint32_t at; // offset in the 32-byte entry
    std::vector<uint8_t> bytes;
};
void PrintTo(const EntryPatch& c, std::ostream* os) {
    *os << c.name;
}

class ImpossibleEntry : public Corrupt, public ::testing::WithParamInterface<EntryPatch> {};

// The name is left intact, so the lookup finds the entry. The open itself must notice the
// impossible value, before anything is read from the file.
TEST_P(ImpossibleEntry, OpenGivesInternalError) {
    uint64_t e = im.find_entry("CHAIN   BIN", im.root_ofs, 512 * 32);
    ASSERT_NE(e, 0u);
    patch(im.img, e + GetParam().at, GetParam().bytes);
    mount();
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FIL* f = new FIL;
    EXPECT_EQ(f_open(f, "0:/CHAIN.BIN", FA_READ), FR_INT_ERR);
    delete f;
    EXPECT_EQ(host_disk::writes_outside_guard(), 0u);
}

// Offset 28 is the file size and 26 the first cluster. The last case keeps the size of 10240 bytes
// but gives no cluster to hold them.
INSTANTIATE_TEST_SUITE_P(
    Fat16,
    ImpossibleEntry,
    ::testing::Values(
        EntryPatch{"SizeLargerThanTheVolume", 28, {0xF0, 0xFF, 0xFF, 0xFF}},
        EntryPatch{"StartPastTheLastCluster", 26, {0xF0, 0xFF}},
        EntryPatch{"DataWithoutACluster", 26, {0, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Corrupt, FailingTransfersGiveDiskErrors) {
    mount();
    host_disk::fail_after(0); // the drive reports itself not initialised
    EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NOT_READY);
    host_disk::fail_after(-1);
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    // the card goes away under a mounted volume and an open file: both answer not ready
    FIL* g = new FIL;
    ASSERT_EQ(f_open(g, "0:/CHAIN.BIN", FA_READ), FR_OK);
    host_disk::fail_after(0);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/CHAIN.BIN", &fi), FR_NOT_READY);
    uint8_t one;
    UINT n;
    EXPECT_EQ(f_read(g, &one, 1, &n), FR_NOT_READY);
    host_disk::fail_after(-1);
    EXPECT_EQ(f_read(g, &one, 1, &n), FR_OK); // back: the open file is still valid
    EXPECT_EQ(f_close(g), FR_OK);
    delete g;
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    // a read that fails mid-way
    host_disk::clear_transfers();
    host_disk::fail_after(2);
    ASSERT_EQ(f_open(g = new FIL, "0:/CHAIN.BIN", FA_READ), FR_OK);
    std::vector<uint8_t> buf(5 * im.cluster);
    FRESULT r = f_read(g, buf.data(), (UINT)buf.size(), &n);
    EXPECT_TRUE(r == FR_DISK_ERR || r == FR_NOT_READY) << r;
    host_disk::fail_after(-1);
    delete g;
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/new.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    auto data = pattern(20000, 3);
    UINT bw;
    ASSERT_EQ(f_write(f, data.data(), 700, &bw), FR_OK); // held in the file's buffer
    host_disk::fail_after(1);                            // one more transfer succeeds
    FRESULT w = f_write(f, data.data(), (UINT)data.size(), &bw);
    FRESULT c = f_sync(f);
    EXPECT_TRUE(w == FR_DISK_ERR || c == FR_DISK_ERR || c == FR_NOT_READY) << w << " " << c;
    host_disk::fail_after(-1);
    delete f;
}

// exFAT: an entry set with a bad checksum or impossible fields
class CorruptExfat : public ScratchTest {
  protected:
    // Writes one file through the code under test, unmounts so that the image is complete, then
    // finds the file's entry set in the raw bytes for the tests to change.
    void SetUp() override {
        ScratchTest::SetUp();
        img = dir + "/x.img";
        make_sparse(img, 16 << 20);
        ASSERT_EQ(sh("mkfs.exfat " + img), 0);
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(write_file("0:/victim.bin", pattern(10000, 1)), FR_OK);
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        auto b = peek(img, 0, 512);
        // Offset 88 gives the start of the cluster area in sectors, and byte 109 the sectors per
        // cluster as a power of two: a 3 there would mean 512 << 3 = 4096 bytes.
        uint64_t heap = le(b, 88, 4) * 512ull, csz = 512ull << b[109];
        // As in FAT16, cluster numbers start at 2, so cluster 2 lies right at the start of the
        // area.
        uint64_t root = heap + (le(b, 96, 4) - 2) * csz;
        auto d = peek(img, root, (size_t)csz);
        for (size_t i = 0; i < d.size(); i += 32)
            if (d[i] == 0x85) {
                set_ofs = root + i;
                // Byte 1 of a file entry (type 0x85) counts the entries that follow it.
                // "victim.bin" has two, one stream and one name entry, so the set is 32 * 3 = 96
                // bytes.
                set = peek(img, set_ofs, 32 * (d[i + 1] + 1u));
                break;
            }
        ASSERT_NE(set_ofs, 0u);
    }
    // the set checksum of the exFAT format: all bytes but the checksum field, rotate right
    void store(bool fix_sum) {
        // With a corrected sum, the patched field is the only thing wrong with the set. Without
        // it, the checksum mismatch itself is what gets tested.
        if (fix_sum) {
            uint16_t s = 0;
            // Bytes 2 and 3 hold the sum, so they are left out of it. The rotation moves the
            // lowest bit to the top: a sum of 1 followed by a zero byte becomes 0x8000.
            for (size_t i = 0; i < set.size(); i++)
                if (i != 2 && i != 3)
                    s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
            set[2] = (uint8_t)s;
            set[3] = (uint8_t)(s >> 8);
        }
        patch(img, set_ofs, set);
        // The mount has to succeed: the damage is in a file's entry set, which matters only once
        // the folder is read.
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    }
    std::string img;
    uint64_t set_ofs = 0;
    std::vector<uint8_t> set;
};

TEST_F(CorruptExfat, BadSetChecksumIsAnInternalError) {
    // Changes the stored sum and leaves the data alone. Both listing the folder and looking up the
    // name must notice it.
    set[2] ^= 0x5A;
    store(false);
    DIR dj;
    ASSERT_EQ(f_opendir(&dj, "0:/"), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_readdir(&dj, &fi), FR_INT_ERR);
    EXPECT_EQ(f_stat("0:/victim.bin", &fi), FR_INT_ERR);
}

struct SetPatch {
    const char* name;
    uint32_t at; // offset in the entry set
    std::vector<uint8_t> bytes;
};
void PrintTo(const SetPatch& c, std::ostream* os) {
    *os << c.name;
}

class ImpossibleExfatEntry : public CorruptExfat, public ::testing::WithParamInterface<SetPatch> {};

// The set is stored with a matching checksum, so the refusal has to come from the impossible
// field. Either f_stat or f_open may be the one to find it.
TEST_P(ImpossibleExfatEntry, RefusedWithAnInternalError) {
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), set.begin() + GetParam().at);
    store(true);
    FIL* f = new FIL;
    FILINFO fi;
    FRESULT st = f_stat("0:/victim.bin", &fi);
    FRESULT op = f_open(f, "0:/victim.bin", FA_READ);
    EXPECT_TRUE(st == FR_INT_ERR || op == FR_INT_ERR) << st << " " << op;
    if (op == FR_OK)
        f_close(f);
    delete f;
}

// Offset 32 is the stream entry. Within it, byte 3 is the name length, byte 20 the first cluster
// and byte 24 the size; the size bytes here make 2^40. Type 0xC1 is a name entry where the stream
// entry, 0xC0, must be.
INSTANTIATE_TEST_SUITE_P(
    Exfat,
    ImpossibleExfatEntry,
    ::testing::Values(
        SetPatch{"SizeOfATebibyte", 32 + 24, {0, 0, 0, 0, 0, 1, 0, 0}},
        SetPatch{"StartPastTheLastCluster", 32 + 20, {0xF0, 0xFF, 0xFF, 0x7F}},
        SetPatch{"NoName", 32 + 3, {0}},
        SetPatch{"TooManySecondaries", 1, {40}},
        SetPatch{"StreamMissing", 32, {0xC1}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ScratchTest, ExfatBootChecksumAndUpcaseChecksumAreChecked) {
    std::string img = dir + "/x.img";
    make_sparse(img, 16 << 20);
    ASSERT_EQ(sh("mkfs.exfat " + img), 0);
    ASSERT_TRUE(host_disk::attach(img));
    // The unchanged image must mount first; otherwise the refusals below would prove nothing.
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // a byte of the boot code changes: the checksum sector no longer matches
    auto b = peek(img, 0, 512);
    patch(img, 200, {(uint8_t)(b[200] ^ 1)});
    EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NO_FILESYSTEM);
    // Putting the byte back makes the volume mount again, so the refusal was due to that one byte.
    patch(img, 200, {b[200]});
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    // the up-case entry's checksum (root directory, type 0x82, bytes 4-7)
    uint64_t heap = le(b, 88, 4) * 512ull, csz = 512ull << b[109];
    uint64_t root = heap + (le(b, 96, 4) - 2) * csz;
    auto d = peek(img, root, 512);
    uint64_t up = 0;
    for (size_t i = 0; i < 512; i += 32)
        if (d[i] == 0x82)
            up = root + i;
    ASSERT_NE(up, 0u);
    // Only the stored checksum changes, not the up-case table. The mount must compare the two and
    // refuse.
    patch(img, up + 4, {(uint8_t)(d[up - root + 4] ^ 0x10)});
    EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NO_FILESYSTEM);
}

// Partition tables: two FAT volumes on an 8 MiB card, then the table is made wrong
class BadPartitionTable : public ScratchTest {
  protected:
    // Both volumes are formatted and mounted once while the table is right, so a later refusal
    // comes from the patch alone.
    void SetUp() override {
        ScratchTest::SetUp();
        img = dir + "/card.img";
        make_sparse(img, 8 << 20);
        ASSERT_TRUE(host_disk::attach(img));
        std::vector<BYTE> work(512);
        // The values are sizes in sectors: 6144 + 8192 = 14336, which fits into the card's 16384.
        // The zeros leave the other two entries unused.
        const LBA_t table[4] = {6144, 8192, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
        MKFS_PARM p = {FM_FAT, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &p, work.data(), 512), FR_OK);
        ASSERT_EQ(f_mkfs("1:", &p, work.data(), 512), FR_OK);
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
        mbr = peek(img, 0, 512);
    }
    void expect_both_refused() {
        // Formatting wrote to the card, so the record is emptied first and only the two mounts
        // below are checked for writes.
        host_disk::clear_transfers();
        EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NO_FILESYSTEM);
        EXPECT_EQ(f_mount(&fs1, "1:", 1), FR_NO_FILESYSTEM);
        for (const auto& t : host_disk::transfers())
            EXPECT_FALSE(t.write);
    }
    std::string img;
    std::vector<uint8_t> mbr;
};

TEST_F(BadPartitionTable, OverlappingPartitionsAreRefused) {
    // The table starts at byte 446 with 16 bytes per entry; within an entry, byte 8 is the first
    // sector and byte 12 the number of sectors.
    uint32_t p1 = le(mbr, 446 + 8, 4);
    patch(img, 446 + 16 + 8, le_bytes(p1 + 100, 4)); // the second starts inside the first
    expect_both_refused();
}

TEST_F(BadPartitionTable, PartitionPastTheDiskEndIsRefused) {
    // 20000 sectors are more than the card has, wherever the partition starts. The first partition
    // is intact, yet it is refused too, because the table as a whole is not accepted.
    patch(img, 446 + 16 + 12, le_bytes(20000, 4)); // 8 MiB is 16384 sectors
    expect_both_refused();
}

// Here the table is right and only the first volume's own boot sector is wrong, so the second
// volume still has to mount.
TEST_F(BadPartitionTable, VolumeLargerThanItsPartitionIsRefused) {
    uint32_t p1 = le(mbr, 446 + 8, 4), s1 = le(mbr, 446 + 12, 4);
    auto vbr = peek(img, p1 * 512ull, 512);
    // total sectors: 16-bit field cleared, 32-bit field one past the partition
    patch(img, p1 * 512ull + 19, {0, 0});
    patch(img, p1 * 512ull + 32, le_bytes(s1 + 1, 4));
    EXPECT_EQ(f_mount(&fs0, "0:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
}

TEST_F(BadPartitionTable, ProtectiveTableOfAnotherSchemeIsRefused) {
    // Byte 4 of an entry is the partition type; 0xEE marks a disk that is really divided by a GPT.
    // The second entry is unchanged but must not be used either.
    patch(img, 446 + 4, {0xEE});
    expect_both_refused();
}

} // namespace

namespace {

// exFAT: a file's valid length below its size (a writer that stopped early): what lies past it
// reads as zero. (The fuse driver here ignores the valid length and returns the clusters' old
// bytes, so it cannot serve as the oracle.)
TEST_F(CorruptExfat, BytesPastTheValidLengthReadAsZero) {
    auto vdl = le_bytes(4000, 8);
    std::copy(vdl.begin(), vdl.end(), set.begin() + 32 + 8);
    store(true);
    FRESULT res;
    auto got = read_file("0:/victim.bin", &res);
    ASSERT_EQ(res, FR_OK);
    auto want = pattern(10000, 1);
    std::fill(want.begin() + 4000, want.end(), 0);
    EXPECT_TRUE(got == want);
}

} // namespace
