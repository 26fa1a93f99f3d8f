// The file system against real tools: images that mkfs.fat / mkfs.exfat make and mtools /
// exfat-fuse fill are read back by our code, and what our code formats and writes passes
// fsck.fat / fsck.exfat and reads back through the tools.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "fatfs_fixture.h"

using namespace fatfs_test;

namespace {

// Put before a command, it sets the variable for that command alone; the trailing space is part of
// the prefix.
const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";

// Has the same shape as list_tree, folders with size 0, so the two maps can be compared whole and
// an extra entry fails as well as a missing one.
std::map<std::string, std::pair<bool, uint64_t>> expected_listing(const std::vector<Entry>& t) {
    std::map<std::string, std::pair<bool, uint64_t>> m;
    for (const auto& e : t)
        m[e.path] = {e.dir, e.dir ? 0 : e.size};
    return m;
}

void expect_files_read_back(const std::string& vol, const std::vector<Entry>& tree) {
    EXPECT_EQ(list_tree(vol), expected_listing(tree));
    for (const auto& e : tree) {
        if (e.dir)
            continue;
        FRESULT res;
        auto got = read_file(vol + "/" + e.path, &res);
        EXPECT_EQ(res, FR_OK) << e.path;
        EXPECT_TRUE(got == pattern(e.size, e.seed)) << e.path;
    }
}

// "N bit entries" and "used/total clusters" from fsck.fat -v
struct FsckFat {
    // The starting values remain when the output lacks the text, and bits = 0 then fails the
    // comparison with the expected width.
    int rc = -1;
    int bits = 0;
    unsigned used = 0, total = 0;
};
// Runs fsck.fat twice, because sh gives the exit status without the text and sh_out the text
// without the status.
FsckFat fsck_fat(const std::string& img) {
    FsckFat f;
    f.rc = sh("fsck.fat -n " + img);
    std::string out = sh_out("fsck.fat -n -v " + img);
    std::smatch m;
    if (std::regex_search(out, m, std::regex("(\\d+) bit entries")))
        f.bits = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("(\\d+)/(\\d+) clusters"))) {
        f.used = (unsigned)std::stoul(m[1]);
        f.total = (unsigned)std::stoul(m[2]);
    }
    return f;
}

// bits goes to mkfs.fat and is what fsck.fat has to report; type is what our mount has to find.
struct ToolFat {
    const char* name;
    int bits;
    uint64_t mib;
    BYTE type;
};
void PrintTo(const ToolFat& c, std::ostream* os) {
    *os << c.name;
}

class ToolFatImage : public ScratchTest, public ::testing::WithParamInterface<ToolFat> {};

TEST_P(ToolFatImage, FilesCopiedByMtoolsReadBackFileByFile) {
    const ToolFat& k = GetParam();
    std::string img = dir + "/card.img", src = dir + "/src";
    make_sparse(img, k.mib << 20);
    ASSERT_EQ(sh("mkfs.fat -F " + std::to_string(k.bits) + " -n VELATEST " + img), 0);
    auto tree = sample_tree(false);
    make_host_tree(src, tree);
    for (const auto& e : tree) {
        // The quotes hold names with spaces together in the shell. Each parent folder exists
        // already, since the tree lists it first.
        std::string cmd =
            e.dir ? "mmd -i " + img + " '::/" + e.path + "'"
                  : "mcopy -i " + img + " '" + src + "/" + e.path + "' '::/" + e.path + "'";
        ASSERT_EQ(sh(mtools + cmd), 0) << cmd;
    }
    // Taken before the image is attached: the tool's counts are the reference for the free space
    // and cluster count below.
    FsckFat before = fsck_fat(img);
    ASSERT_EQ(before.bits, k.bits);
    ASSERT_TRUE(host_disk::attach(img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, k.type);
    expect_files_read_back("0:", tree);
    char label[34];
    DWORD vsn;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "VELATEST");
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    // n_fatent includes the two reserved FAT entries, fsck.fat's total does not.
    EXPECT_EQ(pfs->n_fatent - 2, before.total);
    EXPECT_EQ(nfree, before.total - before.used);
}

INSTANTIATE_TEST_SUITE_P(
    Fat,
    ToolFatImage,
    ::testing::Values(
        ToolFat{"Fat12", 12, 4, FS_FAT12},
        ToolFat{"Fat16", 16, 32, FS_FAT16},
        ToolFat{"Fat32", 32, 64, FS_FAT32}),
    [](const auto& i) { return std::string(i.param.name); });

// The entry width follows the cluster count: below 4085 clusters FAT12, below 65525 FAT16, else
// FAT32, as mkfs.fat and fsck.fat count them. A volume another system made exactly at a boundary is
// read with the width fsck.fat reports. The volume is made by mkfs.fat with one sector per cluster
// and a file copied by mtools, then its total-sector field is lowered to the boundary count.
struct Boundary {
    // The volume is made larger, from kib, and then cut down to clusters, the smallest count that
    // belongs to the width in bits.
    const char* name;
    int bits;
    unsigned kib; // what mkfs.fat is given
    unsigned clusters;
    BYTE type;
};
void PrintTo(const Boundary& c, std::ostream* os) {
    *os << c.name;
}

class ClusterCountBoundary : public ScratchTest, public ::testing::WithParamInterface<Boundary> {};

TEST_P(ClusterCountBoundary, VolumeIsReadWithTheEntryWidthOfTheTools) {
    const Boundary& k = GetParam();
    std::string img = dir + "/card.img", text = dir + "/h.txt";
    // -C creates the image, with its size in KiB, and -s 1 makes a cluster one sector, so lowering
    // the sector total by one removes exactly one cluster.
    ASSERT_EQ(
        sh("mkfs.fat -C -F " + std::to_string(k.bits) + " -s 1 " + img + " " +
           std::to_string(k.kib)),
        0);
    write_host_file(text, std::vector<uint8_t>{'a', 't', ' ', 'a', ' ', 'b', 'o', 'u', 'n', 'd'});
    ASSERT_EQ(sh(mtools + "mcopy -i " + img + " " + text + " ::/H.TXT"), 0);
    FsckFat made = fsck_fat(img);
    // The volume can just be shrunk, so it must start with at least the wanted count.
    ASSERT_GE(made.total, k.clusters);
    std::vector<uint8_t> b = read_host_file(img);
    const uint32_t fewer = made.total - k.clusters; // one sector each
    uint32_t total;
    // The total is at offset 19 in 16 bits if it fits, else that field is zero and offset 32 has
    // it in 32 bits. 2080 KiB are 4160 sectors and use the first; 34000 KiB are 68000 and need the
    // second.
    if (b[19] | b[20]) {
        total = (b[19] | b[20] << 8) - fewer;
        b[19] = uint8_t(total);
        b[20] = uint8_t(total >> 8);
    } else {
        // The top byte is widened to unsigned first: shifted by 24 as an int, a value of 128 or
        // more would not fit.
        total = (b[32] | b[33] << 8 | b[34] << 16 | uint32_t(b[35]) << 24) - fewer;
        for (int i = 0; i < 4; i++)
            b[32 + i] = uint8_t(total >> (8 * i));
    }
    if (k.bits == 32) {
        // FAT32 keeps a copy of the boot sector at sector 6; it has to carry the new total too, or
        // fsck.fat reports a difference.
        std::copy(b.begin(), b.begin() + 512, b.begin() + 6 * 512); // the backup boot sector
        // The stored free count still includes the clusters cut off, so it would be wrong for the
        // smaller volume.
        for (int i = 0; i < 4; i++)
            b[512 + 488 + i] = 0xFF; // FSInfo: free count unknown
    }
    b.resize(size_t(total) * 512);
    write_host_file(img, b);
    FsckFat shrunk = fsck_fat(img);
    // Before our code is judged, the tool itself has to accept the edited volume and read it with
    // the intended width.
    ASSERT_EQ(shrunk.rc, 0);
    ASSERT_EQ(shrunk.total, k.clusters);
    ASSERT_EQ(shrunk.bits, k.bits);
    ASSERT_TRUE(host_disk::attach(img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, k.type);
    EXPECT_EQ(fs0.n_fatent - 2, k.clusters);
    FRESULT res;
    std::vector<uint8_t> back = read_file("0:/H.TXT", &res);
    EXPECT_EQ(res, FR_OK);
    EXPECT_EQ(back, read_host_file(text));
}

// 4085 and 65525 are the first counts of FAT16 and FAT32, so a comparison off by one would choose
// the narrower width.
INSTANTIATE_TEST_SUITE_P(
    Fat,
    ClusterCountBoundary,
    ::testing::Values(
        Boundary{"Fat16At4085", 16, 2080, 4085, FS_FAT16},
        Boundary{"Fat32At65525", 32, 34000, 65525, FS_FAT32}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ScratchTest, FilesCopiedByExfatFuseReadBackFileByFile) {
    std::string img = dir + "/card.img", src = dir + "/src", mnt = dir + "/mnt";
    make_sparse(img, 64 << 20);
    ASSERT_EQ(sh("mkfs.exfat -L VELATEST " + img), 0);
    const std::string boot_sector = sh_out("head -c 512 " + img);
    auto tree = sample_tree(true);
    make_host_tree(src, tree);
    unsigned long blocks = 0, bfree = 0;
    {
        FuseMount m(img, mnt, false);
        if (!m.ok())
            GTEST_SKIP() << "exFAT through fuse not available here: " << m.why();
        // The "/." copies what is in src and not the folder itself, so paths match the tree.
        ASSERT_EQ(sh("cp -r " + src + "/. " + mnt + "/"), 0);
        ASSERT_EQ(sh("sync"), 0);
        // Has to be read while the volume is mounted; outside the mount it would describe the
        // host's file system.
        std::string st = sh_out("stat -f -c '%b %f' " + mnt);
        ASSERT_EQ(sscanf(st.c_str(), "%lu %lu", &blocks, &bfree), 2) << st;
        // Called by hand because the destructor does not report a failed umount.
        ASSERT_TRUE(m.unmount());
    }
    ASSERT_TRUE(host_disk::attach(img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_EXFAT);
    expect_files_read_back("0:", tree);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "VELATEST");
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    // the fuse driver counts the volume in clusters (statfs), the boot sector its heap
    const auto& b = boot_sector;
    ASSERT_EQ(b.size(), 512u);
    // Cluster count, little-endian at offset 92. The casts matter where char is signed: a byte
    // from 0x80 up would spread ones over the higher bits.
    uint32_t heap = (uint8_t)b[92] | (uint8_t)b[93] << 8 | (uint8_t)b[94] << 16 |
                    (uint32_t)(uint8_t)b[95] << 24;
    EXPECT_EQ(pfs->n_fatent - 2, heap);
    EXPECT_LE(heap, blocks);
    EXPECT_EQ(nfree, bfree);
}

struct OurFormat {
    const char* name;
    BYTE fmt;
    uint64_t mib;
    int bits; // 0: exFAT
};
void PrintTo(const OurFormat& c, std::ostream* os) {
    *os << c.name;
}

class OurFormatImage : public ScratchTest, public ::testing::WithParamInterface<OurFormat> {};

TEST_P(OurFormatImage, FormattedAndFilledPassesFsckAndReadsBackThroughTheTools) {
    const OurFormat& k = GetParam();
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, k.mib << 20, k.fmt));
    // FAT labels are stored in capitals and exFAT keeps the case, hence the two spellings looked
    // for below.
    ASSERT_EQ(f_setlabel("0:Kestrel SD"), FR_OK);
    bool exfat = k.bits == 0;
    auto tree = sample_tree(exfat);
    put_tree("0:", tree);
    // churn: a file removed, one cut short, one replaced
    ASSERT_EQ(write_file("0:/to be removed.bin", pattern(100000, 99)), FR_OK);
    ASSERT_EQ(f_unlink("0:/to be removed.bin"), FR_OK);
    FIL* f = new FIL;
    ASSERT_EQ(f_open(f, "0:/big.bin", FA_READ | FA_WRITE), FR_OK);
    // Cuts the file from 300001 bytes to 200000. Lowering e.size below is enough to adjust the
    // expectation, because the shorter pattern is the start of the longer.
    ASSERT_EQ(f_lseek(f, 200000), FR_OK);
    ASSERT_EQ(f_truncate(f), FR_OK);
    ASSERT_EQ(f_close(f), FR_OK);
    delete f;
    for (auto& e : tree)
        if (e.path == "big.bin")
            e.size = 200000;
    ASSERT_EQ(f_unlink("0:/Empty folder"), FR_OK);
    tree.erase(
        std::remove_if(tree.begin(), tree.end(), [](auto& e) { return e.path == "Empty folder"; }),
        tree.end());
    expect_files_read_back("0:", tree);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();

    std::string out = dir + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    if (!exfat) {
        FsckFat r = fsck_fat(img);
        EXPECT_EQ(r.rc, 0) << sh_out("fsck.fat -n " + img);
        EXPECT_EQ(r.bits, k.bits);
        EXPECT_NE(
            sh_out(mtools + "mlabel -s -i " + img + " ::").find("KESTREL SD"), std::string::npos);
        // The quotes leave the * to mcopy, which matches it inside the image. -s goes down into
        // folders and -n overwrites without asking.
        ASSERT_EQ(sh(mtools + "mcopy -s -n -i " + img + " '::/*' " + out + "/"), 0);
    } else {
        EXPECT_EQ(sh("fsck.exfat -n " + img), 0) << sh_out("fsck.exfat -n -v " + img);
        EXPECT_NE(sh_out("exfatlabel " + img).find("Kestrel SD"), std::string::npos);
        FuseMount m(img, dir + "/mnt", true);
        if (!m.ok())
            GTEST_SKIP() << "fsck passed; reading back through fuse not available: " << m.why();
        ASSERT_EQ(sh("cp -r " + dir + "/mnt/. " + out + "/"), 0);
        ASSERT_TRUE(m.unmount());
    }
    // Both branches copied the volume into out, so one loop compares FAT and exFAT alike.
    for (const auto& e : tree) {
        std::string hp = out + "/" + e.path;
        struct stat st;
        ASSERT_EQ(::stat(hp.c_str(), &st), 0) << hp;
        EXPECT_EQ(S_ISDIR(st.st_mode), e.dir) << hp;
        if (!e.dir) {
            EXPECT_TRUE(read_host_file(hp) == pattern(e.size, e.seed)) << hp;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    OurFormatImage,
    ::testing::Values(
        OurFormat{"Fat12", FM_FAT, 2, 12},
        OurFormat{"Fat16", FM_FAT, 32, 16},
        OurFormat{"Fat32", FM_FAT32, 300, 32},
        OurFormat{"Exfat", FM_EXFAT, 64, 0}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Many long names that share their first letters need distinct short names
TEST_F(ScratchTest, ManySimilarLongNamesInOneFatFolder) {
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, 32 << 20, FM_FAT, 512));
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    std::set<std::string> names;
    // The names agree in their first 21 characters, so cutting them to 8.3 form gives 300 equal
    // names that have to be told apart by a generated tail.
    for (int i = 0; i < 300; i++) {
        std::string n = "resource file number " + std::to_string(i) + ".bin";
        ASSERT_EQ(write_file("0:/many/" + n, pattern(3, i)), FR_OK) << n;
        names.insert(n);
    }
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    EXPECT_EQ(sh("fsck.fat -n " + img), 0) << sh_out("fsck.fat -n " + img);
    std::string out = sh_out(mtools + "mdir -b -i " + img + " ::/many");
    std::set<std::string> listed;
    std::istringstream in(out);
    // mdir -b prints full paths; 8 is the length of "::/many/". Other lines are passed over.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("::/many/", 0) == 0)
            listed.insert(line.substr(8));
    EXPECT_EQ(listed, names);
}

} // namespace

namespace {

class GrowingFolders : public ScratchTest, public ::testing::WithParamInterface<OurFormat> {};

// Two folders filled in turns grow cluster by cluster into each other's way: their chains
// fragment (an exFAT folder is moved off the contiguous form, and its size in its parent's
// entry follows).
TEST_P(GrowingFolders, FilledInTurnsAndListedByTheTools) {
    const OurFormat& k = GetParam();
    std::string img = dir + "/card.img";
    ASSERT_TRUE(format_whole_disk(img, k.mib << 20, k.fmt, 512));
    ASSERT_EQ(f_mkdir("0:/outer"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/outer/left"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/outer/right"), FR_OK);
    std::set<std::string> names;
    // Each one-byte file takes a cluster, so the one behind a folder is soon in use. On FAT a name
    // here needs four 32-byte entries, so 150 names fill 19200 bytes. FAT16 on 16 MiB has clusters
    // of at most 4 KiB, which makes that five clusters or more per folder.
    for (int i = 0; i < 150; i++)
        for (const char* side : {"left", "right"}) {
            std::string n = std::string(side) + " side entry with a long name " + std::to_string(i);
            ASSERT_EQ(write_file("0:/outer/" + std::string(side) + "/" + n, pattern(1, i)), FR_OK);
            names.insert(std::string(side) + "/" + n);
        }
    std::set<std::string> ours;
    // Drops the folders left and right themselves; the keys are relative to outer, like names.
    for (const auto& e : list_tree("0:/outer"))
        if (!e.second.first)
            ours.insert(e.first);
    EXPECT_EQ(ours, names);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    std::set<std::string> listed;
    if (k.bits) {
        EXPECT_EQ(sh("fsck.fat -n " + img), 0) << sh_out("fsck.fat -n " + img);
        for (const char* side : {"left", "right"}) {
            std::istringstream in(sh_out(mtools + "mdir -b -i " + img + " ::/outer/" + side));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("::/outer/", 0) == 0)
                    listed.insert(line.substr(9));
        }
    } else {
        EXPECT_EQ(sh("fsck.exfat -n " + img), 0) << sh_out("fsck.exfat -n -v " + img);
        FuseMount m(img, dir + "/mnt", true);
        if (!m.ok())
            GTEST_SKIP() << "fsck passed; listing through fuse not available: " << m.why();
        // ls prints "left:" as a header, the names, an empty line, then "right:". The header gives
        // the prefix for the lines after it; no file name ends in a colon, as each ends in a
        // digit.
        std::istringstream in(sh_out("cd " + dir + "/mnt/outer && ls -1 left right"));
        std::string side;
        for (std::string line; std::getline(in, line);) {
            if (line.empty())
                continue;
            if (line.back() == ':')
                side = line.substr(0, line.size() - 1);
            else
                listed.insert(side + "/" + line);
        }
    }
    EXPECT_EQ(listed, names);
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    GrowingFolders,
    ::testing::Values(OurFormat{"Fat16", FM_FAT, 16, 16}, OurFormat{"Exfat", FM_EXFAT, 16, 0}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
