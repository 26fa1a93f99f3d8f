// The dirty mark and what the mount of a dirty volume mends, judged by the real fsck tools
// (fsck_oracle.h): a cut after every transfer of a run of changes, images that mkfs.fat and
// mtools made with damage patched in by hand, and a volume larger than one window of the check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "fatfs_fixture.h"
#include "ff_check.h"
#include "fsck_oracle.h"

using namespace fatfs_test;

namespace {

using fsck_oracle::Verdict;
Verdict judge(const std::string& img, bool exfat) {
    return fsck_oracle::judge(img, exfat, img + ".fsck");
}

struct Format {
    const char* name;
    BYTE fmt;
    uint64_t bytes;
};
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}
const Format kFormats[] = {
    {"Fat16", FM_FAT, 8u << 20},
    {"Fat32", FM_FAT32, 40u << 20},
    {"Exfat", FM_EXFAT, 8u << 20},
};

class Dirty : public ScratchTest, public ::testing::WithParamInterface<Format> {
  protected:
    bool exfat() const { return GetParam().fmt == FM_EXFAT; }
    std::string img() const { return dir + "/vol.img"; }
    void format() { ASSERT_TRUE(format_whole_disk(img(), GetParam().bytes, GetParam().fmt)); }
    void unmount() {
        f_mount(nullptr, "0:", 0);
        host_disk::detach();
    }
    void mount() {
        ASSERT_TRUE(host_disk::attach(img()));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    }
};

TEST_P(Dirty, MarkedWhileAFileIsOpenForWritingAndCleanOnceClosed) {
    format();
    FIL f{};
    ASSERT_EQ(f_open(&f, "0:/log.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto data = pattern(3000, 1);
    UINT bw;
    ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK); // synced, but still open for writing
    Verdict open = judge(img(), exfat());
    EXPECT_TRUE(open.dirty) << open.text;
    ASSERT_EQ(f_close(&f), FR_OK);
    Verdict closed = judge(img(), exfat());
    EXPECT_TRUE(closed.clean()) << closed.text;
    // a folder made and a file removed leave it clean as well
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(f_unlink("0:/log.bin"), FR_OK);
    Verdict after = judge(img(), exfat());
    EXPECT_TRUE(after.clean()) << after.text;
    // reading changes nothing
    ASSERT_EQ(write_file("0:/r.bin", data), FR_OK);
    auto before = read_host_file(img());
    FIL r{};
    ASSERT_EQ(f_open(&r, "0:/r.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_close(&r), FR_OK);
    EXPECT_TRUE(read_host_file(img()) == before);
}

// Every transfer of a sequence of changes is a point where the power may go. After each cut
// one mount (with no fault) must leave a volume the real tools find clean.
TEST_P(Dirty, ACutAfterAnyTransferIsMendedByTheNextMount) {
    format();
    ASSERT_EQ(write_file("0:/old.bin", pattern(9000, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/keep"), FR_OK);
    ASSERT_EQ(write_file("0:/keep/a.bin", pattern(5000, 3)), FR_OK);
    unmount();
    std::string tmpl = dir + "/template.img";
    ASSERT_EQ(sh("cp --sparse=always " + img() + " " + tmpl), 0);
    auto changes = [] {
        FIL f{};
        UINT bw;
        auto d = pattern(3000, 4);
        if (f_open(&f, "0:/new.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            for (int i = 0; i < 4; i++)
                f_write(&f, d.data(), (UINT)d.size(), &bw);
            f_close(&f);
        }
        f_mkdir("0:/d2");
        f_unlink("0:/old.bin");
        write_file("0:/d2/x.bin", pattern(6000, 5));
        // names long enough that some entries (exFAT sets, FAT long names) span two sectors
        for (int i = 0; i < 10; i++)
            write_file(
                "0:/keep/a file with a longer name " + std::to_string(i) + ".txt",
                pattern(700, 10 + i));
        if (f_open(&f, "0:/keep/a.bin", FA_WRITE) == FR_OK) {
            f_lseek(&f, 1000);
            f_truncate(&f);
            f_close(&f);
        }
    };
    // how many transfers the changes make
    ASSERT_EQ(sh("cp --sparse=always " + tmpl + " " + img()), 0);
    mount();
    host_disk::clear_transfers();
    changes();
    const size_t total = host_disk::transfers().size();
    unmount();
    ASSERT_GT(total, 20u);
    unsigned dirty_cuts = 0, lossy_cuts = 0, broken_cuts = 0;
    for (size_t n = 0; n < total; n++) {
        SCOPED_TRACE("cut after transfer " + std::to_string(n));
        ASSERT_EQ(sh("cp --sparse=always " + tmpl + " " + img()), 0);
        mount();
        host_disk::fail_after((int)n);
        changes();
        unmount();
        Verdict cut = judge(img(), exfat());
        dirty_cuts += cut.dirty;
        broken_cuts += cut.rc != 0;
        lossy_cuts += cut.lost > 0;
        mount();
        FFCHECK rep;
        ASSERT_EQ(f_check("0:", &rep, 0), FR_OK);
        EXPECT_FALSE(f_check_damaged(&rep)) << "lost " << rep.lost << " bad " << rep.bad_chains;
        unmount();
        Verdict mended = judge(img(), exfat());
        EXPECT_TRUE(mended.clean()) << "after the cut:\n"
                                    << cut.text << "after the mount:\n"
                                    << mended.text;
    }
    // the cuts did leave marked volumes, and lost clusters in some
    EXPECT_GT(dirty_cuts, total / 2);
    EXPECT_GT(lossy_cuts, 0u);
    if (exfat()) {
        EXPECT_GT(broken_cuts, 0u); // entry sets cut between their two sectors
    }
    std::printf(
        "%s: %zu cuts, %u marked dirty, %u with lost clusters, %u that fsck -n refused\n",
        GetParam().name,
        total,
        dirty_cuts,
        lossy_cuts,
        broken_cuts);
}

TEST_P(Dirty, AReadOnlyMountOfADirtyVolumeWritesNothing) {
    format();
    FIL f{};
    ASSERT_EQ(f_open(&f, "0:/open.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto d = pattern(20000, 6);
    UINT bw;
    ASSERT_EQ(f_write(&f, d.data(), (UINT)d.size(), &bw), FR_OK);
    ASSERT_EQ(write_file("0:/other.bin", pattern(100, 7)), FR_OK); // the allocation goes out
    unmount(); // never closed: its clusters are allocated and owned by no entry
    auto before = read_host_file(img());
    ASSERT_TRUE(host_disk::attach(img()));
    ASSERT_EQ(f_mount(&fs0, "0:", FF_MOUNT_READONLY), FR_OK);
    FFCHECK rep;
    ASSERT_EQ(f_check("0:", &rep, 0), FR_OK);
    EXPECT_TRUE(rep.dirty);
    EXPECT_GT(rep.lost, 0u);
    EXPECT_EQ(f_check("0:", &rep, 1), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&f, "0:/x.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/x"), FR_WRITE_PROTECTED);
    FRESULT res;
    EXPECT_TRUE(read_file("0:/other.bin", &res) == pattern(100, 7));
    unmount();
    EXPECT_TRUE(read_host_file(img()) == before);
    Verdict v = judge(img(), exfat());
    EXPECT_TRUE(v.dirty);
    EXPECT_GT(v.lost, 0u) << v.text;
}

INSTANTIATE_TEST_SUITE_P(Formats, Dirty, ::testing::ValuesIn(kFormats), [](const auto& i) {
    return std::string(i.param.name);
});

// ---- volumes that other tools made and damaged by hand ----

// A FAT image made by mkfs.fat with files copied in by mtools; its layout read from the boot
// sector, where the FAT layout puts it.
struct ToolImage {
    std::string img;
    uint32_t fat_ofs = 0, fat_bytes = 0, nfats = 0, root_ofs = 0, data_ofs = 0, cluster = 0;
    int bits = 16;
    uint64_t entry_ofs(uint32_t c) const { return fat_ofs + (uint64_t)c * (bits / 8); }
    void set_fat(uint32_t c, uint32_t v) const {
        for (uint32_t k = 0; k < nfats; k++)
            patch(img, entry_ofs(c) + (uint64_t)k * fat_bytes, le_bytes(v, bits / 8));
    }
    uint32_t fat(uint32_t c) const { return le(peek(img, entry_ofs(c), bits / 8), 0, bits / 8); }
    // the root entry of a short name: its offset
    uint64_t root_entry(const char* sfn11) const {
        auto d = peek(img, root_ofs, 512 * 32);
        for (size_t i = 0; i < d.size(); i += 32)
            if (!memcmp(d.data() + i, sfn11, 11))
                return root_ofs + i;
        return 0;
    }
};

class ToolMade : public ScratchTest {
  protected:
    // FAT16 (bits 16) with 2 KiB clusters or FAT32 (bits 32) with 512-byte ones
    void make(int bits, uint64_t mib) {
        im.img = dir + "/tool.img";
        im.bits = bits;
        make_sparse(im.img, mib << 20);
        std::string opt = bits == 16 ? "-F 16 -s 4 " : "-F 32 -s 1 ";
        ASSERT_EQ(sh("mkfs.fat " + opt + im.img + " >/dev/null"), 0);
        auto b = peek(im.img, 0, 512);
        im.cluster = b[13] * 512u;
        uint32_t rsvd = le(b, 14, 2), nroot = le(b, 17, 2);
        im.nfats = b[16];
        im.fat_bytes = (le(b, 22, 2) ? le(b, 22, 2) : le(b, 36, 4)) * 512;
        im.fat_ofs = rsvd * 512;
        im.root_ofs = im.fat_ofs + im.nfats * im.fat_bytes;
        im.data_ofs = im.root_ofs + nroot * 32;
        if (bits == 32)
            im.root_ofs = im.data_ofs + (le(b, 44, 4) - 2) * im.cluster;
        write_host_file(dir + "/a.bin", pattern(5 * im.cluster, 1));
        write_host_file(dir + "/b.bin", pattern(3 * im.cluster, 2));
        ASSERT_EQ(sh(mtools + "mcopy -i " + im.img + " " + dir + "/a.bin ::/A.BIN"), 0);
        ASSERT_EQ(sh(mtools + "mcopy -i " + im.img + " " + dir + "/b.bin ::/B.BIN"), 0);
        ASSERT_EQ(sh(mtools + "mmd -i " + im.img + " ::/SUB"), 0);
        ASSERT_EQ(sh(mtools + "mcopy -i " + im.img + " " + dir + "/b.bin ::/SUB/C.BIN"), 0);
        ASSERT_EQ(judge(im.img, false).rc, 0);
    }
    uint32_t start_of(const char* sfn11) {
        uint64_t e = im.root_entry(sfn11);
        EXPECT_NE(e, 0u) << sfn11;
        auto d = peek(im.img, e, 32);
        return le(d, 26, 2) | (im.bits == 32 ? le(d, 20, 2) << 16 : 0);
    }
    uint32_t free_cluster_far_out() { return 3000; }
    FFCHECK check(BYTE repair, BYTE opt = FF_MOUNT_READONLY) {
        FFCHECK rep{};
        EXPECT_TRUE(host_disk::attach(im.img));
        EXPECT_EQ(f_mount(&fs0, "0:", repair ? 1 : opt), FR_OK);
        EXPECT_EQ(f_check("0:", &rep, repair), FR_OK);
        f_mount(nullptr, "0:", 0);
        host_disk::detach();
        return rep;
    }
    ToolImage im;
};

TEST_F(ToolMade, LostChainsAreCountedAsFsckCountsThemAndRepairFreesThem) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        make(bits, bits == 16 ? 16 : 40);
        // two lost chains: three clusters and one
        uint32_t c = free_cluster_far_out();
        im.set_fat(c, c + 1);
        im.set_fat(c + 1, c + 2);
        im.set_fat(c + 2, 0x0FFFFFFF);
        im.set_fat(c + 9, 0x0FFFFFFF);
        Verdict v = judge(im.img, false);
        ASSERT_EQ(v.lost, 4u) << v.text;
        FFCHECK rep = check(0);
        EXPECT_EQ(rep.lost, v.lost);
        EXPECT_EQ(rep.files, 3u);
        EXPECT_EQ(rep.dirs, 2u);
        EXPECT_FALSE(rep.cross_links || rep.bad_chains || rep.bad_dirs);
        rep = check(1);
        EXPECT_TRUE(rep.repaired);
        Verdict after = judge(im.img, false);
        EXPECT_TRUE(after.clean()) << after.text;
        EXPECT_EQ(check(0).lost, 0u);
        // the files read back whole
        ASSERT_TRUE(host_disk::attach(im.img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        FRESULT res;
        EXPECT_TRUE(read_file("0:/A.BIN", &res) == pattern(5 * im.cluster, 1));
        EXPECT_TRUE(read_file("0:/SUB/C.BIN", &res) == pattern(3 * im.cluster, 2));
        f_mount(nullptr, "0:", 0);
        host_disk::detach();
    }
}

TEST_F(ToolMade, ADirtyFat32MountTrustsNoStaleFreeCount) {
    make(32, 40);
    uint32_t c = free_cluster_far_out();
    im.set_fat(c, 0x0FFFFFFF);                    // one lost cluster
    im.set_fat(1, 0x07FFFFFF);                    // dirty: the clean bit (27) of entry 1 cleared
    patch(im.img, 512 + 488, le_bytes(12345, 4)); // FSInfo free count: stale
    Verdict v = judge(im.img, false);
    ASSERT_TRUE(v.dirty && v.free_wrong && v.lost == 1) << v.text;
    // fsck's own count of the used clusters, "used/total clusters"
    std::smatch m;
    std::string out = sh_out("fsck.fat -n " + im.img);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("(\\d+)/(\\d+) clusters")));
    DWORD want_free = (DWORD)(std::stoul(m[2]) - std::stoul(m[1]));
    ASSERT_TRUE(host_disk::attach(im.img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    DWORD nfree = 0;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, want_free);
    f_mount(nullptr, "0:", 0);
    host_disk::detach();
    Verdict after = judge(im.img, false);
    EXPECT_TRUE(after.clean()) << after.text;
}

// A chain that runs on past its file's size (here back to its own start) is cut at the size, as
// fsck.fat cuts it; nothing of the file is lost.
TEST_F(ToolMade, AChainLongerThanItsFileIsCutAtTheSize) {
    make(16, 16);
    uint32_t a = start_of("A       BIN");
    ASSERT_EQ(im.fat(a + 4), 0xFFFFu); // A: five clusters in a row
    im.set_fat(a + 4, a);
    ASSERT_NE(judge(im.img, false).rc, 0);
    FFCHECK rep = check(0);
    EXPECT_EQ(rep.overlong, 1u);
    EXPECT_EQ(rep.cross_links + rep.bad_chains, 0u);
    rep = check(1);
    EXPECT_TRUE(rep.repaired);
    Verdict after = judge(im.img, false);
    EXPECT_TRUE(after.clean()) << after.text;
    ASSERT_TRUE(host_disk::attach(im.img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FRESULT res;
    EXPECT_TRUE(read_file("0:/A.BIN", &res) == pattern(5 * im.cluster, 1));
    f_mount(nullptr, "0:", 0);
    host_disk::detach();
}

// Long-name entries that belong to no short entry (a cut while a folder's entries were being
// written, then the name made again after them), as fsck.fat finds them: each part it names
// "Orphaned long file name part" is counted, and the repair deletes it, as fsck.fat would.
struct Orphan {
    const char* name;
    // lfn, sfn: the offsets of "documentation"'s long-name entry and its short entry, next to each
    // other
    void (*apply)(const ToolImage& im, uint64_t lfn, uint64_t sfn);
};
void PrintTo(const Orphan& o, std::ostream* os) {
    *os << o.name;
}
const Orphan kOrphans[] = {
    // long name, long name, short entry: the first one is left over
    {"BeforeItsTwin",
     [](const ToolImage& im, uint64_t lfn, uint64_t sfn) {
         patch(im.img, sfn + 32, peek(im.img, sfn, 32));
         patch(im.img, sfn, peek(im.img, lfn, 32));
     }},
    // a long name with nothing after it: the folder's last entry
    {"AtTheFolderEnd",
     [](const ToolImage& im, uint64_t lfn, uint64_t sfn) {
         patch(im.img, sfn + 32, peek(im.img, lfn, 32));
     }},
    // a long name whose short entry was deleted
    {"BeforeADeletedEntry",
     [](const ToolImage& im, uint64_t lfn, uint64_t sfn) {
         auto e = peek(im.img, sfn, 32);
         e[0] = 0xE5;
         patch(im.img, sfn + 64, e);
         patch(im.img, sfn + 32, peek(im.img, lfn, 32));
     }},
};

class Orphaned : public ToolMade, public ::testing::WithParamInterface<Orphan> {};

TEST_P(Orphaned, LongNamePartsAreFoundAsFsckFindsThemAndRepairDeletesThem) {
    make(32, 40);
    ASSERT_EQ(sh(mtools + "mmd -i " + im.img + " ::/documentation"), 0);
    uint64_t sfn = im.root_entry("DOCUME~1   ");
    ASSERT_NE(sfn, 0u);
    auto lfn = peek(im.img, sfn - 32, 32);
    ASSERT_EQ(lfn[0], 0x41);
    ASSERT_EQ(lfn[11], 0x0F);
    ASSERT_EQ(peek(im.img, sfn + 32, 1)[0], 0); // the folder's end
    GetParam().apply(im, sfn - 32, sfn);
    Verdict v = judge(im.img, false);
    std::string text = v.text;
    unsigned parts = 0;
    for (size_t at = 0; (at = text.find("Orphaned long file name part", at)) != std::string::npos;
         at++)
        parts++;
    ASSERT_EQ(parts, 1u) << text;
    FFCHECK rep = check(0);
    EXPECT_EQ(rep.orphan_names, parts);
    EXPECT_TRUE(f_check_damaged(&rep));
    EXPECT_EQ(rep.dirs, 3u);
    rep = check(1);
    EXPECT_TRUE(rep.repaired);
    Verdict after = judge(im.img, false);
    EXPECT_TRUE(after.clean() && after.text.find("Orphaned long file name") == std::string::npos)
        << after.text;
    rep = check(0);
    EXPECT_EQ(rep.orphan_names, 0u);
    EXPECT_FALSE(f_check_damaged(&rep));
    // the folder keeps its long name, the files their data
    ASSERT_TRUE(host_disk::attach(im.img));
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/documentation", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "documentation");
    FRESULT res;
    EXPECT_TRUE(read_file("0:/A.BIN", &res) == pattern(5 * im.cluster, 1));
    f_mount(nullptr, "0:", 0);
    host_disk::detach();
}

INSTANTIATE_TEST_SUITE_P(Cases, Orphaned, ::testing::ValuesIn(kOrphans), [](const auto& i) {
    return std::string(i.param.name);
});

// Damage the repair must not paper over: it reports and frees nothing, and every walk ends.
struct Damage {
    const char* name;
    void (*apply)(const ToolImage& im, uint32_t a, uint32_t b);
    bool cross, bad;
};
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}
const Damage kDamage[] = {
    // B's entry starts inside A's chain
    {"CrossLink",
     [](const ToolImage& im, uint32_t a, uint32_t) {
         patch(im.img, im.root_entry("B       BIN") + 26, le_bytes(a + 2, 2));
     },
     true,
     false},
    // A's second cluster links to itself: claimed again and again until A's size is reached
    {"SelfLoop",
     [](const ToolImage& im, uint32_t a, uint32_t) { im.set_fat(a + 1, a + 1); },
     true,
     false},
    // a free link in the middle of A, and one past the end of the volume
    {"FreeLink",
     [](const ToolImage& im, uint32_t a, uint32_t) { im.set_fat(a + 2, 0); },
     false,
     true},
    {"LinkOutside",
     [](const ToolImage& im, uint32_t a, uint32_t) { im.set_fat(a + 1, 0xFFF0); },
     false,
     true},
};

class Damaged : public ToolMade, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged, IsReportedAndTheRepairFreesNothing) {
    make(16, 16);
    uint32_t a = start_of("A       BIN"), b = start_of("B       BIN");
    ASSERT_EQ(im.fat(a + 4), im.bits == 16 ? 0xFFFFu : 0x0FFFFFFFu); // A: five in a row
    uint32_t c = free_cluster_far_out();
    im.set_fat(c, 0xFFFF); // a lost cluster the repair must leave
    GetParam().apply(im, a, b);
    Verdict v = judge(im.img, false);
    ASSERT_NE(v.rc, 0) << v.text;
    if (std::string(GetParam().name) == "CrossLink") {
        EXPECT_TRUE(v.shared) << v.text;
    }
    FFCHECK rep = check(0);
    EXPECT_EQ(rep.cross_links > 0, GetParam().cross) << rep.cross_links;
    EXPECT_EQ(rep.bad_chains > 0, GetParam().bad) << rep.bad_chains;
    auto before = read_host_file(im.img);
    rep = check(1);
    EXPECT_FALSE(rep.repaired);
    EXPECT_EQ(im.fat(c), 0xFFFFu);
    // the dirty mark now says the volume needs a look; nothing else changed
    Verdict after = judge(im.img, false);
    EXPECT_TRUE(after.dirty) << after.text;
    auto now = read_host_file(im.img);
    size_t differ = 0;
    for (size_t i = 0; i < now.size(); i++)
        differ += now[i] != before[i];
    EXPECT_LE(differ, 2u * im.nfats); // entry 1's clean bit in each FAT
}

INSTANTIATE_TEST_SUITE_P(Cases, Damaged, ::testing::ValuesIn(kDamage), [](const auto& i) {
    return std::string(i.param.name);
});

// More clusters than one window of the check's bitmap: lost clusters in every window are found
// and freed.
TEST_F(ScratchTest, AVolumeLargerThanOneWindowIsCheckedWindowByWindow) {
    for (BYTE fmt : {(BYTE)FM_FAT32, (BYTE)FM_EXFAT}) {
        bool exfat = fmt == FM_EXFAT;
        SCOPED_TRACE(exfat ? "exfat" : "fat32");
        std::string img = dir + "/big.img";
        std::string mk = exfat ? "mkfs.exfat -c 512 " : "mkfs.fat -F 32 -s 1 ";
        make_sparse(img, 640u << 20);
        ASSERT_EQ(sh(mk + img + " >/dev/null"), 0);
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_GT(fs0.n_fatent - 2, 2u * FF_CHECK_MAP * 8);
        ASSERT_EQ(write_file("0:/first.bin", pattern(4000, 1)), FR_OK);
        // files that leave a cluster open at either end of the volume, never closed
        FIL lo{}, hi{};
        ASSERT_EQ(f_open(&lo, "0:/lo.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_lseek(&lo, 100000), FR_OK);
        fs0.last_clst = fs0.n_fatent - 300; // the next allocation far out
        ASSERT_EQ(f_open(&hi, "0:/hi.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_lseek(&hi, 100000), FR_OK);
        // a file written and closed meanwhile puts the allocations on the disk
        ASSERT_EQ(write_file("0:/last.bin", pattern(100, 2)), FR_OK);
        f_mount(nullptr, "0:", 0);
        host_disk::detach();
        Verdict cut = judge(img, exfat);
        ASSERT_TRUE(cut.dirty && cut.lost > 0) << cut.text;
        ASSERT_TRUE(host_disk::attach(img));
        ASSERT_EQ(f_mount(&fs0, "0:", FF_MOUNT_READONLY), FR_OK);
        FFCHECK rep;
        ASSERT_EQ(f_check("0:", &rep, 0), FR_OK);
        EXPECT_GE(rep.windows, 3u);
        // 100000 bytes in 512-byte clusters, twice
        EXPECT_EQ(rep.lost, 2u * 196);
        if (!exfat) {
            EXPECT_EQ(rep.lost, cut.lost);
        }
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK); // the mount mends it
        ASSERT_EQ(f_check("0:", &rep, 0), FR_OK);
        EXPECT_FALSE(f_check_damaged(&rep));
        f_mount(nullptr, "0:", 0);
        host_disk::detach();
        Verdict mended = judge(img, exfat);
        EXPECT_TRUE(mended.clean()) << mended.text;
    }
}

} // namespace
