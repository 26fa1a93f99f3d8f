// Damaged cluster chains on tool-made FAT16 and exFAT volumes: a chain that comes back to a
// cluster it passed (a loop, however long) or that leads to a free, reserved, bad or missing
// cluster. Reads, seeks and folder walks report FR_INT_ERR instead of repeating data, and what
// would free the chain (removing, truncating, replacing the file or folder) reports FR_INT_ERR
// and leaves the image byte for byte as it was. fsck confirms each damage is real.
#include <gtest/gtest.h>

#include <set>

#include "fatfs_fixture.h"
#include "image_layout.h"

using namespace fatfs_test;

namespace {

// What a patched FAT entry of the chain becomes: the entry of its cluster `at` (-1: the last)
// takes the value of cluster `to`, or a fixed value. Damage past the file's size is never
// followed by a read of the file.
enum class Value { Cluster, Free, PastTheVolume, BadMark };
struct Damage {
    const char* name;
    int at;
    Value value;
    int to;
    bool past_the_size;
};
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

std::string long_name(int i) {
    return "a file with a long name " + std::to_string(i) + ".txt";
}

// A five-cluster file in a FAT chain, a folder of several clusters holding long names, and an
// empty folder of one cluster. FAT16 by mkfs.fat and mtools; exFAT by mkfs.exfat and the fuse
// driver, where the file is appended to after another file took the cluster behind it, so its
// clusters are chained through the FAT, and the folders grow past files made in between.
class Chains : public ScratchTest {
  protected:
    void build(bool with_exfat) {
        exfat = with_exfat;
        img = dir + "/card.img";
        make_sparse(img, 32 << 20);
        std::string one = dir + "/one", rest = dir + "/rest", small = dir + "/small";
        write_host_file(one, std::vector<uint8_t>(content.begin(), content.begin() + 4096));
        write_host_file(rest, std::vector<uint8_t>(content.begin() + 4096, content.end()));
        write_host_file(small, pattern(10, 2));
        if (exfat) {
            ASSERT_EQ(sh("mkfs.exfat -c 4096 " + img), 0);
            FuseMount m(img, dir + "/mnt", false);
            ASSERT_TRUE(m.ok()) << m.why();
            std::string r = dir + "/mnt/";
            ASSERT_EQ(
                sh("cp " + one + " " + r + "chain.bin && cp " + small + " " + r + "spacer1"), 0);
            ASSERT_EQ(sh("sh -c 'cat " + rest + " >> " + r + "chain.bin'"), 0);
            ASSERT_EQ(
                sh("mkdir " + r + "folder " + r + "emptied && cp " + small + " " + r + "spacer2"),
                0);
            for (int i = 0; i < 50; i++) {
                ASSERT_EQ(sh("cp " + small + " '" + r + "folder/" + long_name(i) + "'"), 0);
                ASSERT_EQ(sh("touch '" + r + "emptied/" + long_name(i) + "'"), 0);
            }
            // the emptied folder grew past other clusters: chained, and one cluster once empty
            ASSERT_EQ(sh("rm " + r + "emptied/*"), 0);
            ASSERT_TRUE(m.unmount());
        } else {
            ASSERT_EQ(sh("mkfs.fat -F 16 -s 8 " + img), 0);
            write_host_file(dir + "/whole", content);
            ASSERT_EQ(sh(mtools + "mcopy -i " + img + " " + dir + "/whole ::/CHAIN.BIN"), 0);
            ASSERT_EQ(sh(mtools + "mmd -i " + img + " ::/FOLDER ::/EMPTIED"), 0);
            for (int i = 0; i < 40; i++)
                ASSERT_EQ(
                    sh(mtools + "mcopy -i " + img + " " + small + " '::/FOLDER/" + long_name(i) +
                       "'"),
                    0);
            names_in_folder = 40;
        }
        ASSERT_EQ(fsck(), 0);
        l = read_layout(img);
        FileEntry f = find_entry(img, l, 0, exfat ? "chain.bin" : "CHAIN   BIN");
        ASSERT_FALSE(f.contiguous);
        file_chain = follow_chain(img, l, f.first, 100);
        ASSERT_EQ(file_chain.size(), 5u);
        folder_chain = follow_chain(
            img, l, find_entry(img, l, 0, exfat ? "folder" : "FOLDER     ").first, 100);
        ASSERT_GE(folder_chain.size(), 2u);
        FileEntry e = find_entry(img, l, 0, exfat ? "emptied" : "EMPTIED    ");
        ASSERT_FALSE(e.contiguous);
        emptied_chain = follow_chain(img, l, e.first, 100);
        ASSERT_EQ(emptied_chain.size(), 1u);
    }
    void damage(const std::vector<uint32_t>& chain, const Damage& d) {
        uint32_t at = chain[d.at < 0 ? chain.size() - 1 : (size_t)d.at];
        uint32_t v = d.value == Value::Cluster         ? chain[(size_t)d.to]
                     : d.value == Value::Free          ? 0
                     : d.value == Value::PastTheVolume ? l.clusters + 2
                                                       : l.bad_cluster();
        set_fat_entry(img, l, at, v);
        ASSERT_NE(fsck(), 0) << "fsck should see the damage";
        damaged = read_host_file(img);
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    }
    // What the failed operation wrote: nothing but, at most, the volume's dirty mark (an
    // operation that fails on a damaged volume may leave it marked, so that the next mount
    // checks it). A look-up elsewhere first writes out whatever the sector window still holds.
    void expect_unchanged(const char* what) {
        FILINFO fi;
        EXPECT_EQ(f_stat("0:/spacer", &fi), FR_NO_FILE);
        EXPECT_TRUE(without_mark(read_host_file(img)) == without_mark(damaged))
            << what << " changed the image";
    }
    // exFAT: VolumeFlags bit 1 (VolumeDirty) at byte 106 of the boot sector; FAT16: bit 15 of FAT
    // entry 1 (ClnShutBit), in every FAT copy.
    std::vector<uint8_t> without_mark(std::vector<uint8_t> b) const {
        if (exfat)
            b[106] &= uint8_t(~0x02);
        else
            for (int i = 0; i < l.fats; ++i)
                b[l.fat_ofs + i * l.fat_bytes + 3] |= 0x80;
        return b;
    }
    int fsck() { return sh((exfat ? "fsck.exfat -n " : "fsck.fat -n ") + img); }

    bool exfat = false;
    std::string img;
    Layout l;
    std::vector<uint8_t> content = pattern(5 * 4096, 1), damaged;
    std::vector<uint32_t> file_chain, folder_chain, emptied_chain;
    int names_in_folder = 50;
};

const Damage file_damages[] = {
    {"SelfLoop", 0, Value::Cluster, 0, false},
    {"ThirdBackToFirst", 2, Value::Cluster, 0, false},
    {"LoopPastTheSize", 4, Value::Cluster, 1, true},
    {"FreeLink", 1, Value::Free, 0, false},
    {"LastLinkFree", 4, Value::Free, 0, true},
    {"LinkPastTheVolume", 1, Value::PastTheVolume, 0, false},
    {"BadClusterMark", 1, Value::BadMark, 0, false},
};

class DamagedFile : public Chains,
                    public ::testing::WithParamInterface<std::tuple<VolumeKind, Damage>> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(build(std::get<0>(GetParam()).exfat));
        ASSERT_NO_FATAL_FAILURE(damage(file_chain, std::get<1>(GetParam())));
        f = new FIL;
    }
    void TearDown() override {
        delete f;
        ScratchTest::TearDown();
    }
    FIL* f = nullptr;
};

TEST_P(DamagedFile, ReadAndSeekReportTheDamageWithoutWrongData) {
    bool past = std::get<1>(GetParam()).past_the_size;
    FRESULT res;
    auto got = read_file("0:/chain.bin", &res);
    ASSERT_LE(got.size(), content.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin())) << "read wrong data";
    if (past) {
        EXPECT_EQ(res, FR_OK);
        EXPECT_EQ(got.size(), content.size());
    } else {
        EXPECT_EQ(res, FR_INT_ERR);
        ASSERT_EQ(f_open(f, "0:/chain.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_lseek(f, content.size()), FR_INT_ERR);
        uint8_t b;
        UINT n;
        EXPECT_EQ(f_read(f, &b, 1, &n), FR_INT_ERR); // the file stays failed
        EXPECT_EQ(f_close(f), FR_OK);
    }
    expect_unchanged("reading");
}

TEST_P(DamagedFile, FreeingTheChainChangesNothing) {
    ASSERT_EQ(f_open(f, "0:/chain.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(f, 100), FR_OK);
    EXPECT_EQ(f_truncate(f), FR_INT_ERR);
    f_close(f);
    expect_unchanged("f_truncate");
    // appending follows the chain to its end
    FRESULT app = f_open(f, "0:/chain.bin", FA_WRITE | FA_OPEN_APPEND);
    if (app == FR_OK) {
        UINT n;
        app = f_write(f, content.data(), 100, &n);
        f_close(f);
    }
    EXPECT_EQ(app, FR_INT_ERR);
    expect_unchanged("appending");
    EXPECT_EQ(f_open(f, "0:/chain.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_INT_ERR);
    expect_unchanged("f_open to replace");
    EXPECT_EQ(f_unlink("0:/chain.bin"), FR_INT_ERR);
    expect_unchanged("f_unlink");
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/chain.bin", &fi), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    DamagedFile,
    ::testing::Combine(
        ::testing::Values(VolumeKind{"Fat16", false}, VolumeKind{"Exfat", true}),
        ::testing::ValuesIn(file_damages)),
    [](const auto& i) {
        return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
    });

// a folder's walk ends at its first unused entry, in its last cluster: the last link is past it
const Damage folder_damages[] = {
    {"SelfLoop", 0, Value::Cluster, 0, false},
    {"LastBackToFirst", -1, Value::Cluster, 0, true},
    {"FreeLink", 0, Value::Free, 0, false},
};

class DamagedFolder : public Chains,
                      public ::testing::WithParamInterface<std::tuple<VolumeKind, Damage>> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(build(std::get<0>(GetParam()).exfat));
    }
};

TEST_P(DamagedFolder, WalksReportTheDamageAndListNoNameTwice) {
    ASSERT_NO_FATAL_FAILURE(damage(folder_chain, std::get<1>(GetParam())));
    DIR dj;
    ASSERT_EQ(f_opendir(&dj, "0:/folder"), FR_OK);
    std::set<std::string> all, seen;
    for (int i = 0; i < names_in_folder; i++)
        all.insert(long_name(i));
    FRESULT res = FR_OK;
    for (int calls = 0; calls < 1000; calls++) {
        FILINFO fi;
        res = f_readdir(&dj, &fi);
        if (res != FR_OK || !fi.fname[0])
            break;
        if (fi.fname == std::string(".") || fi.fname == std::string(".."))
            continue;
        EXPECT_TRUE(all.count(fi.fname)) << fi.fname;
        EXPECT_TRUE(seen.insert(fi.fname).second) << fi.fname << " listed twice";
    }
    FILINFO fi;
    if (std::get<1>(GetParam()).past_the_size) {
        EXPECT_EQ(res, FR_OK);
        EXPECT_EQ(seen, all);
        EXPECT_EQ(f_stat("0:/folder/not there", &fi), FR_NO_FILE);
        return;
    }
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_LT(seen.size(), all.size());
    EXPECT_EQ(f_stat("0:/folder/not there", &fi), FR_INT_ERR);
    FIL* f = new FIL;
    EXPECT_EQ(f_open(f, "0:/folder/new file", FA_WRITE | FA_CREATE_NEW), FR_INT_ERR);
    delete f;
    EXPECT_EQ(f_mkdir("0:/folder/new folder"), FR_INT_ERR);
    expect_unchanged("adding to the folder");
}

TEST_P(DamagedFolder, RemovingAnEmptyFolderChangesNothing) {
    Damage d = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(damage(emptied_chain, d));
    EXPECT_EQ(f_unlink("0:/emptied"), FR_INT_ERR);
    expect_unchanged("f_unlink");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    DamagedFolder,
    ::testing::Combine(
        ::testing::Values(VolumeKind{"Fat16", false}, VolumeKind{"Exfat", true}),
        ::testing::ValuesIn(folder_damages)),
    [](const auto& i) {
        return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
    });

class SoundChains : public Chains, public ::testing::WithParamInterface<VolumeKind> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(build(GetParam().exfat));
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    }
};

// The same operations on the undamaged chains succeed and leave a volume fsck finds clean, with
// every cluster of the removed objects free again.
TEST_P(SoundChains, RemoveEverythingAndFsckIsClean) {
    FRESULT res;
    EXPECT_TRUE(read_file("0:/chain.bin", &res) == content);
    EXPECT_EQ(res, FR_OK);
    DWORD before;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &before, &pfs), FR_OK);
    EXPECT_EQ(f_unlink("0:/chain.bin"), FR_OK);
    EXPECT_EQ(f_unlink("0:/emptied"), FR_OK);
    for (int i = 0; i < names_in_folder; i++)
        ASSERT_EQ(f_unlink(("0:/folder/" + long_name(i)).c_str()), FR_OK);
    EXPECT_EQ(f_unlink("0:/folder"), FR_OK);
    DWORD after;
    ASSERT_EQ(f_getfree("0:", &after, &pfs), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    host_disk::detach();
    EXPECT_EQ(fsck(), 0);
    // the small files each held a cluster
    EXPECT_EQ(after - before, 5 + 1 + folder_chain.size() + names_in_folder);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    SoundChains,
    ::testing::Values(VolumeKind{"Fat16", false}, VolumeKind{"Exfat", true}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
