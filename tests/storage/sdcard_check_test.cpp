// vela-sdcard check and repair on card images damaged by hand where the FAT and exFAT layouts
// put their structures (the test finds them from the boot sector itself), judged by fsck.fat
// and fsck.exfat; a put onto a full volume; the command line's usage errors and help.
#include <fsck_oracle.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

std::string temp_path(const std::string& suffix) {
    return vela_test::test_path("sdcheck", suffix);
}

int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    return vela_test::run_program(argv, temp_path("out.txt"), output);
}

int sdcard(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), VELA_SDCARD);
    return run(args, output);
}

// Reads n bytes at a byte offset of the image. A failed open or short read fails the test but does
// not stop it: the vector still comes back with n bytes, zero where nothing was read.
std::vector<uint8_t> peek(const std::string& img, uint64_t ofs, size_t n) {
    std::vector<uint8_t> v(n);
    int fd = ::open(img.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, v.data(), n, off_t(ofs)), ssize_t(n));
    ::close(fd);
    return v;
}

// Overwrites bytes in place, so the image keeps its size. ASSERT leaves only this helper on
// failure; the calling test goes on, which is why the tests check the damage with fsck before they
// judge the tool.
void poke(const std::string& img, uint64_t ofs, const std::vector<uint8_t>& b) {
    int fd = ::open(img.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off_t(ofs)), ssize_t(b.size()));
    ::close(fd);
}

// Reads an n-byte little-endian number, n at most 8, by shifting in the highest byte first: the
// bytes 00 08 give 8 << 8 | 0 = 2048.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | b[at + i];
    return v;
}

// The inverse of le: 0x0002 in two bytes becomes 02 00, ready for poke.
std::vector<uint8_t> le_bytes(uint64_t v, int n) {
    std::vector<uint8_t> b(n);
    for (int i = 0; i < n; i++)
        b[i] = uint8_t(v >> (8 * i));
    return b;
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// cmp exits with 0 only for identical contents, so a missing file counts as different too.
bool same_files(const std::string& a, const std::string& b) {
    return run({"cmp", "-s", a, b}) == 0;
}

// A card with a few files on /ext; ext: the byte offset of /ext's volume in the image
struct Card {
    std::string image;
    uint64_t ext = 0;
    // In 512-byte sectors, as the partition table stores it.
    uint32_t ext_sectors = 0;
};

void make_card(Card& c) {
    c.image = temp_path("card.img");
    std::string src = temp_path("src"), out;
    // Files left in the folder by an earlier run would otherwise be copied onto the card.
    run({"rm", "-rf", src});
    ASSERT_EQ(run({"mkdir", "-p", src + "/fonts"}), 0);
    write_file(src + "/fonts/a.font", std::string(70000, 'a'));
    write_file(src + "/Manifest", "V:1\n");
    ASSERT_EQ(sdcard({"create", c.image, "--size", "300", "--from", src}, &out), 0) << out;
    // The MBR's partition table begins at byte 446 with 16-byte entries, so 462 is the second one,
    // /ext. Its bytes 8 to 11 hold the first sector and 12 to 15 the sector count; the start is
    // multiplied by 512 to get the byte offset the other helpers add to.
    auto mbr = peek(c.image, 462, 16);
    c.ext = le(mbr, 8, 4) * 512;
    c.ext_sectors = uint32_t(le(mbr, 12, 4));
}

// Judges partition 2 from a file of its own, so fsck is not run on the card image that the tool
// goes on to check and repair.
fsck_oracle::Verdict judge_ext(const Card& c, bool exfat) {
    std::string part = temp_path("ext.img");
    EXPECT_TRUE(fsck_oracle::extract_partition(c.image, 2, part));
    return fsck_oracle::judge(part, exfat, part);
}

// Matches a whole line, not a part of one: the added leading newline lets the first line match,
// and the closing one keeps "/ext: clean" from matching a longer line that starts the same. A last
// line without a newline does not match.
bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// exFAT (the layout of its boot sector and root): byte offset of the allocation bitmap
uint64_t exfat_bitmap(const std::string& img, uint64_t vol) {
    auto b = peek(img, vol, 512);
    // Byte 88 holds the cluster heap's first sector, 96 the root's first cluster and 109 the
    // sectors per cluster as a power of two, so a 3 there means 8 sectors. The arithmetic takes
    // 512-byte sectors for granted.
    uint64_t heap = le(b, 88, 4), root = le(b, 96, 4), spc = 1u << b[109];
    // Cluster numbers start at 2, so cluster 2 lies right at the start of the heap.
    auto cluster_ofs = [&](uint64_t c) { return vol + (heap + (c - 2) * spc) * 512; };
    auto r = peek(img, cluster_ofs(root), size_t(spc * 512));
    // Directory entries are 32 bytes each; type 0x81 is the allocation bitmap, with its first
    // cluster at byte 20. Only the root's first cluster is searched.
    for (size_t i = 0; i < r.size(); i += 32)
        if (r[i] == 0x81)
            return cluster_ofs(le(r, i + 20, 4));
    ADD_FAILURE() << "no allocation bitmap in the root";
    return 0;
}

TEST(SdcardCheck, LostExfatClustersAreReportedByCheckAndFreedByRepair) {
    Card c;
    make_card(c);
    std::string out;
    ASSERT_EQ(sdcard({"check", c.image}, &out), 0) << out;
    EXPECT_TRUE(has_line(out, "/ext: clean")) << out;
    // three clusters far from the files marked allocated, and the volume marked dirty
    uint64_t bm = exfat_bitmap(c.image, c.ext);
    // The clusters must be free beforehand, or the count of exactly three lost ones below would
    // not hold.
    ASSERT_EQ(peek(c.image, bm + 1000, 1)[0], 0);
    // Bit 0 of the bitmap's byte 0 stands for cluster 2, so byte 1000 covers clusters 8002 to
    // 8009, and 0x07 marks 8002, 8003 and 8004.
    poke(c.image, bm + 1000, {0x07});
    // Bit 1 of the volume flags, at byte 106 of the boot sector, is the dirty mark.
    poke(c.image, c.ext + 106, le_bytes(0x0002, 2));
    auto cut = judge_ext(c, true);
    // fsck has to see the damage first; otherwise the checks below would prove nothing about the
    // tool.
    ASSERT_TRUE(cut.dirty && cut.lost > 0) << cut.text;

    // Taken after the damage and before the tool runs again, so that any byte written by check, ls
    // or get shows up in the comparison below.
    std::string before = temp_path("before.img");
    ASSERT_EQ(run({"cp", "--sparse=always", c.image, before}), 0);
    EXPECT_EQ(sdcard({"check", c.image}, &out), 1) << out;
    EXPECT_TRUE(has_line(out, "/ext: the dirty mark is set (the volume was not closed cleanly)"))
        << out;
    EXPECT_TRUE(has_line(out, "/ext: 3 lost clusters (allocated, owned by no entry)")) << out;
    EXPECT_TRUE(has_line(out, "/ext: damaged")) << out;
    EXPECT_TRUE(has_line(out, "/bkp: clean")) << out;
    // neither check nor ls nor get writes
    EXPECT_EQ(sdcard({"ls", c.image, "/ext/fonts"}, &out), 0) << out;
    EXPECT_EQ(sdcard({"get", c.image, "/ext/Manifest", temp_path("Manifest")}, &out), 0) << out;
    EXPECT_TRUE(same_files(c.image, before));

    EXPECT_EQ(sdcard({"repair", c.image}, &out), 0) << out;
    EXPECT_TRUE(has_line(out, "/ext: repaired")) << out;
    EXPECT_EQ(sdcard({"check", c.image}, &out), 0) << out;
    EXPECT_TRUE(has_line(out, "/ext: clean")) << out;
    auto mended = judge_ext(c, true);
    EXPECT_TRUE(mended.clean()) << mended.text;
    // The repair must free only what no entry owns: the 70000-byte font from make_card is still
    // listed.
    EXPECT_EQ(sdcard({"ls", c.image, "/ext/fonts"}, &out), 0);
    EXPECT_EQ(out, "70000 a.font\n");
}

// /ext formatted FAT32 by mkfs.fat, filled by the tool, then damaged
class Fat32Ext : public ::testing::Test {
  protected:
    // Replaces the exFAT volume that make_card left in partition 2. mkfs.fat takes the offset in
    // sectors but the size in 1024-byte blocks, hence the division by 2. With one sector per
    // cluster, each 3000-byte file takes six clusters, which gives the cross-link test a chain to
    // point into. The volume must be clean before a test damages it.
    void SetUp() override {
        make_card(c);
        std::string out;
        ASSERT_EQ(
            run({"mkfs.fat",
                 "-F",
                 "32",
                 "-s",
                 "1",
                 "--offset=" + std::to_string(c.ext / 512),
                 c.image,
                 std::to_string(c.ext_sectors / 2)},
                &out),
            0)
            << out;
        std::string file = temp_path("file.bin");
        write_file(file, std::string(3000, 'f'));
        ASSERT_EQ(sdcard({"put", c.image, file, "/ext/a.bin"}, &out), 0) << out;
        ASSERT_EQ(sdcard({"put", c.image, file, "/ext/b.bin"}, &out), 0) << out;
        auto b = peek(c.image, c.ext, 512);
        // The FAT follows the reserved sectors, counted at byte 14; the sectors per FAT are at
        // byte 36.
        fat = c.ext + le(b, 14, 2) * 512;
        fat_bytes = le(b, 36, 4) * 512;
        ASSERT_TRUE(judge_ext(c, false).clean());
    }
    // Writes the entry to both copies of the FAT, since copies that differ would be a second kind
    // of damage. Entries are 4 bytes, so cluster 20000 is at byte 80000 of each copy.
    void set_fat(uint32_t cl, uint32_t v) {
        for (int k = 0; k < 2; k++)
            poke(c.image, fat + k * fat_bytes + 4ull * cl, le_bytes(v, 4));
    }
    // Reads the first copy only, and all 32 bits of the entry.
    uint32_t get_fat(uint32_t cl) { return uint32_t(le(peek(c.image, fat + 4ull * cl, 4), 0, 4)); }
    Card c;
    uint64_t fat = 0, fat_bytes = 0;
};

TEST_F(Fat32Ext, LostChainsAndAStaleFreeCountAreReportedAsFsckFindsThemAndRepaired) {
    // A chain of two that no directory entry leads to: 20000 points to 20001, which holds the end
    // mark.
    set_fat(20000, 20001);
    set_fat(20001, 0x0FFFFFFF);
    set_fat(1, 0x07FFFFFF);                           // the clean bit of entry 1 cleared
    poke(c.image, c.ext + 512 + 488, le_bytes(5, 4)); // FSInfo's free count
    auto cut = judge_ext(c, false);
    ASSERT_TRUE(cut.dirty && cut.free_wrong && cut.lost == 2) << cut.text;
    std::smatch m;
    // fsck sums up as used/total clusters. Its used figure no longer holds the two lost ones, so
    // total minus used is the free count after a repair: with 100/90000 it would be 89900, while
    // check, run before the repair, must say 89898.
    ASSERT_TRUE(std::regex_search(cut.text, m, std::regex("(\\d+)/(\\d+) clusters")));
    unsigned really = unsigned(std::stoul(m[2]) - std::stoul(m[1]));
    std::string out;
    EXPECT_EQ(sdcard({"check", c.image}, &out), 1) << out;
    EXPECT_TRUE(has_line(out, "/ext: 2 lost clusters (allocated, owned by no entry)")) << out;
    EXPECT_TRUE(has_line(out, "/ext: the dirty mark is set (the volume was not closed cleanly)"))
        << out;
    // before the repair the lost clusters still count as used
    EXPECT_TRUE(has_line(
        out, "/ext: the stored free count is 5 clusters, really " + std::to_string(really - 2)))
        << out;
    EXPECT_EQ(sdcard({"repair", c.image}, &out), 0) << out;
    EXPECT_TRUE(has_line(out, "/ext: repaired")) << out;
    auto mended = judge_ext(c, false);
    EXPECT_TRUE(mended.clean()) << mended.text;
    EXPECT_EQ(get_fat(20000), 0u);
}

TEST_F(Fat32Ext, ACrossLinkIsReportedAndTheRepairLeavesEverything) {
    set_fat(20000, 0x0FFFFFFF); // lost, but next to damage: left alone
    // b.bin's chain made to start inside a.bin's: find a.bin's first cluster from the root
    auto b = peek(c.image, c.ext, 512);
    uint64_t data = fat + 2 * fat_bytes;
    // One sector per cluster, so the root's cluster number less 2 is also its sector in the data
    // area.
    uint64_t root = data + (le(b, 44, 4) - 2) * 512;
    auto r = peek(c.image, root, 512);
    uint64_t a_entry = 0, b_entry = 0;
    for (size_t i = 0; i < r.size(); i += 32) {
        // Short names are stored as 8 plus 3 characters padded with spaces, without the dot.
        if (!memcmp(r.data() + i, "A       BIN", 11))
            a_entry = root + i;
        if (!memcmp(r.data() + i, "B       BIN", 11))
            b_entry = root + i;
    }
    ASSERT_TRUE(a_entry && b_entry);
    auto a = peek(c.image, a_entry, 32);
    // The first cluster is split in two: the low half at byte 26, the high half at byte 20.
    // Cluster 70000 (0x11170) would be stored as 0x1170 and 1.
    uint32_t a_start = uint32_t(le(a, 26, 2) | le(a, 20, 2) << 16);
    // b.bin now starts at the cluster after a.bin's first. That is a shared cluster only if
    // a.bin's chain runs on in order, which the verdict below confirms.
    poke(c.image, b_entry + 26, le_bytes((a_start + 1) & 0xFFFF, 2));
    poke(c.image, b_entry + 20, le_bytes((a_start + 1) >> 16, 2));
    auto v = judge_ext(c, false);
    ASSERT_TRUE(v.shared) << v.text;
    std::string out;
    EXPECT_EQ(sdcard({"check", c.image}, &out), 1) << out;
    EXPECT_NE(out.find("cross-linked clusters (claimed twice)"), std::string::npos) << out;
    EXPECT_EQ(sdcard({"repair", c.image}, &out), 1) << out;
    EXPECT_NE(out.find("/ext: not repaired"), std::string::npos) << out;
    // A refused repair must not free even the plainly lost cluster.
    EXPECT_EQ(get_fat(20000), 0x0FFFFFFFu);
}

// A long name's entry left ahead of the same name made again (a cut between the two sectors a
// folder's entries span, then the retry), which fsck.fat calls an orphaned long file name part
TEST_F(Fat32Ext, AnOrphanedLongNamePartIsReportedAsFsckFindsItAndRepairDeletesIt) {
    std::string file = temp_path("doc.bin"), out;
    write_file(file, std::string(700, 'd'));
    ASSERT_EQ(sdcard({"put", c.image, file, "/ext/documentation"}, &out), 0) << out;
    auto b = peek(c.image, c.ext, 512);
    uint64_t root = fat + 2 * fat_bytes + (le(b, 44, 4) - 2) * 512;
    auto r = peek(c.image, root, 512);
    uint64_t lfn = 0;
    // Looks for a long-name entry with its short entry right behind it; the i + 64 bound keeps
    // that second entry inside the buffer. 0x41 marks a part that is both first and last, as
    // "documentation" has 13 characters, just what one entry holds, and 0x0F is the long-name
    // attribute.
    for (size_t i = 0; i + 64 <= r.size() && !lfn; i += 32)
        if (r[i] == 0x41 && r[i + 11] == 0x0F && !memcmp(r.data() + i + 32, "DOCUME~1", 8))
            lfn = root + i;
    ASSERT_NE(lfn, 0u);
    ASSERT_EQ(peek(c.image, lfn + 64, 1)[0], 0); // the folder's end
    // The short entry moves down first, because the next line overwrites its old place with a copy
    // of the long part. The folder then reads long, long, short, and the first long part has lost
    // its short entry.
    poke(c.image, lfn + 64, peek(c.image, lfn + 32, 32));
    poke(c.image, lfn + 32, peek(c.image, lfn, 32));
    auto v = judge_ext(c, false);
    ASSERT_NE(v.text.find("Orphaned long file name part \"documentation\""), std::string::npos)
        << v.text;
    EXPECT_EQ(sdcard({"check", c.image}, &out), 1) << out;
    EXPECT_TRUE(
        has_line(out, "/ext: 1 orphaned long-name part (leading to no short entry of theirs)"))
        << out;
    EXPECT_EQ(sdcard({"repair", c.image}, &out), 0) << out;
    EXPECT_TRUE(has_line(out, "/ext: repaired")) << out;
    auto mended = judge_ext(c, false);
    EXPECT_TRUE(mended.clean() && mended.text.find("Orphaned long file name") == std::string::npos)
        << mended.rc << " " << mended.dirty << " " << mended.lost << " " << mended.text;
    EXPECT_EQ(sdcard({"check", c.image}, &out), 0) << out;
    EXPECT_EQ(sdcard({"get", c.image, "/ext/documentation", temp_path("back.bin")}, &out), 0)
        << out;
    EXPECT_TRUE(same_files(file, temp_path("back.bin")));
}

TEST(SdcardPut, AFullVolumeIsCalledFullWhetherSomeOrNothingFits) {
    Card c;
    make_card(c);
    std::string big = temp_path("big.bin"), small = temp_path("small.bin"), out;
    // more than /ext holds: the put writes what fits and says so
    ASSERT_EQ(run({"truncate", "-s", std::to_string(uint64_t(c.ext_sectors) * 512), big}), 0);
    // The file is as long as the whole partition, and the volume's own structures take up some of
    // that, so it can never fit.
    EXPECT_EQ(sdcard({"put", c.image, big, "/ext/big.bin"}, &out), 1);
    EXPECT_EQ(out, "vela-sdcard: write 1:/big.bin: the volume is full\n");
    // now not one byte fits
    write_file(small, "x");
    EXPECT_EQ(sdcard({"put", c.image, small, "/ext/small.bin"}, &out), 1);
    EXPECT_EQ(out, "vela-sdcard: write 1:/small.bin: the volume is full\n");
    // Running out of space must leave a consistent volume behind.
    EXPECT_EQ(sdcard({"check", c.image}, &out), 0) << out;
}

// ---- the command line ----

struct Usage {
    std::vector<std::string> args;
    const char* first_line;
};
// Lets GoogleTest name a failing case by its expected message.
void PrintTo(const Usage& u, std::ostream* os) {
    *os << u.first_line;
}

class SdcardUsage : public ::testing::TestWithParam<Usage> {};

TEST_P(SdcardUsage, NamesTheErrorOnItsOwnLineBeforeTheUsage) {
    std::string out;
    EXPECT_EQ(sdcard(GetParam().args, &out), 1);
    size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, nl), GetParam().first_line);
    // 19 is the length of "usage: vela-sdcard " with its closing space.
    EXPECT_EQ(out.compare(nl + 1, 19, "usage: vela-sdcard "), 0) << out;
}

// The test makes none of these images, so each message has to come from looking at the arguments
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SdcardUsage,
    ::testing::Values(
        Usage{{}, "vela-sdcard: no command"},
        Usage{{"format", "x.img"}, "vela-sdcard: unknown command format"},
        Usage{{"ls", "x.img"}, "vela-sdcard: ls takes IMAGE CARD_PATH"},
        Usage{{"put", "x.img", "a"}, "vela-sdcard: put takes IMAGE HOST_PATH CARD_PATH"},
        Usage{{"check"}, "vela-sdcard: check takes IMAGE"},
        Usage{{"repair", "a.img", "b.img"}, "vela-sdcard: repair takes IMAGE"},
        Usage{{"create", "x.img"}, "vela-sdcard: create needs --size MIB"},
        Usage{{"create", "x.img", "--size"}, "vela-sdcard: --size needs a value"},
        Usage{{"create", "x.img", "--zip"}, "vela-sdcard: create: unknown option --zip"}));

TEST(SdcardHelp, ExplainsEveryCommandWithAnExample) {
    std::string out;
    ASSERT_EQ(sdcard({"--help"}, &out), 0);
    for (const char* cmd : {"create", "put", "get", "ls", "rm", "check", "repair"}) {
        // The list indents a command by two spaces and an example by eight; the closing space
        // keeps a longer word from passing for the command.
        EXPECT_NE(out.find(std::string("\n  ") + cmd + " "), std::string::npos) << cmd;
        EXPECT_NE(out.find(std::string("        vela-sdcard ") + cmd + " "), std::string::npos)
            << cmd;
    }
}

} // namespace
