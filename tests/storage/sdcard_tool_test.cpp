// vela-sdcard on the host: its path checks, the disk layer's bound on the image, the layout it
// makes (read back from the partition table and checked by fsck.exfat), copies in and out
// compared with diff, and a card it made booted by vela-sim.
#include "card_image.h"
#include "sdcard.h"

#include <diskio.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tests the card image tool at two levels. Path mapping, entry names and the disk layer are called
// directly in this process, while creating, listing, copying and removing go through the built
// program, judged by its exit code and printed text. The helpers below run a program with its
// output captured in a temporary file, and read or write whole files on the host. Results are
// confirmed by other programs where possible: fsck.exfat for the file systems, diff for copied
// trees and the simulator for a bootable card.
std::string temp_path(const std::string& suffix) {
    return vela_test::test_path("sdcard", suffix);
}

int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    return vela_test::run_program(argv, temp_path("out.txt"), output);
}

// Takes the arguments by value because the program's path is inserted in front of them. The result
// is the exit code: 0 for success, 1 in the refusals tested below.
int sdcard(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), VELA_SDCARD);
    return run(args, output);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds the number byte by byte since partition fields are little-endian and not aligned to four
// bytes. The casts come before the shifts so a top byte of 0x80 or more cannot overflow a signed
// int. Bytes 00 00 08 00 give 8 << 16 = 524288.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- card paths ----

struct PathCase {
    const char* card;
    const char* drive; // null: refused
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.card;
}
class SdcardPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SdcardPath, MapsToItsDriveOrIsRefused) {
    std::string drive, error;
    bool ok = sdcard::card_path_to_drive(GetParam().card, drive, error);
    if (GetParam().drive) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(drive, GetParam().drive);
    } else {
        EXPECT_FALSE(ok) << drive;
        EXPECT_FALSE(error.empty());
    }
}

// A ".." removes the folder before it: "/ext/a/../b" drops a and leaves "1:/b". In
// "/ext/a/../../x" the second ".." has no folder left to remove, so the path is refused, and
// "/bkp/../ext/x" is refused although it would end on a valid volume. "/extra" shows that a volume
// name must match as a whole component.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SdcardPath,
    ::testing::Values(
        PathCase{"/ext", "1:/"},
        PathCase{"/ext/", "1:/"},
        PathCase{"/bkp/a/b", "0:/a/b"},
        PathCase{"/ext/a/../b", "1:/b"},
        PathCase{"/ext/./a//b/", "1:/a/b"},
        PathCase{"/ext/..", nullptr},
        PathCase{"/ext/a/../../x", nullptr},
        PathCase{"/bkp/../ext/x", nullptr},
        PathCase{"/extra", nullptr},
        PathCase{"/", nullptr},
        PathCase{"ext/a", nullptr},
        PathCase{"", nullptr},
        PathCase{"/data/x", nullptr}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other characters become
        // '_'. The index keeps names unique and non-empty: "/ext" becomes "p0__ext" and the empty
        // path "p11_".
        std::string name = "p" + std::to_string(info.index) + "_";
        for (const char* c = info.param.card; *c; ++c)
            name += std::isalnum((unsigned char)*c) ? *c : '_';
        return name;
    });

TEST(SdcardEntryName, OnlyPlainNamesMayBeJoinedToAHostFolder) {
    // Only the exact names "." and ".." are special; other names that start with a dot are
    // ordinary.
    for (const char* name : {"a.txt", "long name with spaces.bin", "...", ".hidden"})
        EXPECT_TRUE(sdcard::plain_entry_name(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "../x", "a\\b"})
        EXPECT_FALSE(sdcard::plain_entry_name(name)) << name;
}

// ---- the disk layer stays inside the image ----

TEST(SdcardImage, TransfersOutsideTheImageAreRefused) {
    std::string image = temp_path("small.img"), error;
    ASSERT_TRUE(sdcard::image_create(image, 16, error)) << error;
    // Two sectors long, enough for the largest transfer requested below.
    BYTE block[1024] = {1};
    EXPECT_EQ(disk_write(0, block, 15, 1), RES_OK);
    EXPECT_EQ(disk_write(0, block, 16, 1), RES_PARERR);
    // Starts on the last valid sector but ends outside: 15 + 2 = 17, past the 16 sectors.
    EXPECT_EQ(disk_write(0, block, 15, 2), RES_PARERR);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a bound check on the plain sum would let this
    // through.
    EXPECT_EQ(disk_write(0, block, 0xFFFFFFFF, 2), RES_PARERR);
    EXPECT_EQ(disk_read(0, block, 16, 1), RES_PARERR);
    EXPECT_EQ(disk_write(1, block, 0, 1), RES_PARERR);
    LBA_t count = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 16u);
    sdcard::image_close();
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The size is unchanged, so the refused writes did not extend the file.
    EXPECT_EQ(st.st_size, 16 * 512);
}

TEST(SdcardImage, ADeviceOrFolderIsNeverTakenForAnImage) {
    std::string error;
    EXPECT_FALSE(sdcard::image_create("/dev/null", 1024, error));
    EXPECT_FALSE(sdcard::image_open(::testing::TempDir(), error));
    std::string link = temp_path("link.img"), target = temp_path("target.img");
    write_file(target, std::string(1024, '\0'));
    ::unlink(link.c_str());
    // symlink fails if the name already exists, hence the unlink before it.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(sdcard::image_create(link, 1024, error));
    // The request was for 1024 sectors, the target holds 1024 bytes. Following the link to create
    // the image would have changed this size.
    EXPECT_EQ(read_file(target).size(), 1024u);
}

// ---- the layout ----

TEST(SdcardCreate, TwoExfatPartitionsThatFsckPasses) {
    std::string image = temp_path("card.img"), out;
    ASSERT_EQ(sdcard({"create", image, "--size", "300"}, &out), 0) << out;
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 300ull << 20);
    uint8_t mbr[512];
    FILE* f = std::fopen(image.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(mbr, 1, 512, f), 512u);
    std::fclose(f);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // The partition table starts at byte 446 with 16-byte entries, so the second is at 462 and the
    // third at 478. Within an entry, the type is at offset 4, the first sector at 8 and the sector
    // count at 12.
    const uint8_t* p1 = mbr + 446;
    const uint8_t* p2 = mbr + 462;
    // 0x07 is the partition type of exFAT
    EXPECT_EQ(p1[4], 0x07);
    EXPECT_EQ(p2[4], 0x07);
    // 524288 sectors of 512 bytes are 256 MiB, the fixed share of the first partition.
    EXPECT_EQ(le32(p1 + 12), 524288u);
    EXPECT_GE(le32(p2 + 8), le32(p1 + 8) + le32(p1 + 12));
    // Added in 64 bits so the sum cannot wrap. One MiB is 2048 sectors, which puts the end of the
    // image at 614400.
    EXPECT_LE(uint64_t(le32(p2 + 8)) + le32(p2 + 12), 300ull * 2048);
    EXPECT_EQ(mbr[478 + 4], 0); // no third partition

    // fsck.exfat expects a volume at the start of its file, so each partition is cut out first.
    // With a block size of 512, dd's skip and count are the table's sector numbers unchanged.
    for (const uint8_t* p : {p1, p2}) {
        std::string part = temp_path("part.img");
        ASSERT_EQ(
            run(
                {"dd",
                 "if=" + image,
                 "of=" + part,
                 "bs=512",
                 "skip=" + std::to_string(le32(p + 8)),
                 "count=" + std::to_string(le32(p + 12)),
                 "conv=sparse",
                 "status=none"}),
            0);
        ASSERT_EQ(run({"fsck.exfat", "-n", part}, &out), 0) << out;
        ::unlink(part.c_str());
    }
}

// ---- copies in and out ----

TEST(SdcardCopy, FoldersGoInAndComeOutTheSame) {
    std::string src = temp_path("src"), back = temp_path("back"), image = temp_path("card.img");
    // The destination must not exist yet: the volume's contents then land directly in it, and the
    // two trees can be compared as they are.
    run({"rm", "-rf", src, back});
    ASSERT_EQ(run({"mkdir", "-p", src + "/apps_assets/shared/deep/er/still", src + "/empty"}), 0);
    // The tree mixes the awkward cases: a hidden file, spaces in a name, deep nesting, an empty
    // folder, an empty file and one larger than 64 KiB.
    write_file(src + "/.sys_update.txt", "update/pkg\n");
    write_file(src + "/a long file name with spaces.txt", "long");
    write_file(src + "/apps_assets/shared/deep/er/still/leaf.bin", std::string(70000, 'z'));
    write_file(src + "/zero.bin", "");
    std::string out;
    ASSERT_EQ(sdcard({"create", image, "--size", "300", "--from", src}, &out), 0) << out;

    ASSERT_EQ(sdcard({"ls", image, "/ext"}, &out), 0) << out;
    EXPECT_NE(out.find("<DIR> apps_assets/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("4 a long file name with spaces.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 zero.bin\n"), std::string::npos) << out;
    ASSERT_EQ(sdcard({"ls", image, "/ext/apps_assets/shared/deep/er/still/leaf.bin"}, &out), 0);
    EXPECT_EQ(out, "70000 leaf.bin\n");

    ASSERT_EQ(sdcard({"get", image, "/ext", back}, &out), 0) << out;
    // A recursive diff also reports entries found on one side only, so a lost empty folder fails
    // here too.
    EXPECT_EQ(run({"diff", "-r", src, back}, &out), 0) << out;

    // a folder into /bkp and back, under its own name
    ASSERT_EQ(sdcard({"put", image, src + "/apps_assets", "/bkp"}, &out), 0) << out;
    std::string back2 = temp_path("back2");
    run({"rm", "-rf", back2});
    // Here the destination does exist, so the copied folder appears inside it under its own name.
    ASSERT_EQ(run({"mkdir", back2}), 0);
    ASSERT_EQ(sdcard({"get", image, "/bkp/apps_assets", back2}, &out), 0) << out;
    EXPECT_EQ(run({"diff", "-r", src + "/apps_assets", back2 + "/apps_assets"}, &out), 0) << out;

    // missing folders above the target are made
    ASSERT_EQ(
        sdcard({"put", image, src + "/zero.bin", "/bkp/recovery/resources/power/z.bin"}, &out), 0)
        << out;
    ASSERT_EQ(sdcard({"ls", image, "/bkp/recovery/resources/power"}, &out), 0) << out;
    EXPECT_EQ(out, "0 z.bin\n");

    // Removing a folder takes its contents along, as this one is not empty.
    ASSERT_EQ(sdcard({"rm", image, "/ext/apps_assets"}, &out), 0) << out;
    ASSERT_EQ(sdcard({"ls", image, "/ext"}, &out), 0);
    EXPECT_EQ(out.find("apps_assets"), std::string::npos) << out;
    EXPECT_EQ(sdcard({"ls", image, "/ext/apps_assets"}, &out), 1);
    EXPECT_EQ(sdcard({"rm", image, "/ext"}, &out), 1); // a volume's root stays
}

TEST(SdcardCopy, PathsThatEscapeAreRefusedAndNothingLandsOutside) {
    std::string image = temp_path("card.img"), out;
    ASSERT_EQ(sdcard({"create", image, "--size", "300"}, &out), 0) << out;
    std::string file = temp_path("in.txt");
    write_file(file, "inside");
    EXPECT_EQ(sdcard({"put", image, file, "/ext/../x.txt"}, &out), 1);
    EXPECT_NE(out.find("leaves its volume"), std::string::npos) << out;
    EXPECT_EQ(sdcard({"put", image, file, "/ext/a/../../bkp/x.txt"}, &out), 1);
    EXPECT_EQ(sdcard({"get", image, "/bkp/..", temp_path("x")}, &out), 1);
    ASSERT_EQ(sdcard({"put", image, file, "/ext/a.txt"}, &out), 0) << out;
    ASSERT_EQ(run({"mkdir", "-p", temp_path("sub")}), 0);
    ASSERT_EQ(sdcard({"put", image, temp_path("sub"), "/ext/sub"}, &out), 0) << out;
    // Gives the later copy of the sub folder a file that would land outside if the link were
    // followed.
    ASSERT_EQ(sdcard({"put", image, file, "/ext/sub/b.txt"}, &out), 0) << out;

    // a destination that is a link to somewhere else is not followed
    std::string dest = temp_path("dest"), outside = temp_path("outside");
    run({"rm", "-rf", dest, outside});
    ASSERT_EQ(run({"mkdir", "-p", dest, outside}), 0);
    write_file(outside + "/victim.txt", "untouched");
    ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (dest + "/a.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dest + "/sub").c_str()), 0);
    // Three ways to meet a link: the named destination is one, a file of the same name inside the
    // destination folder is one, and a subfolder to be filled is one.
    EXPECT_EQ(sdcard({"get", image, "/ext/a.txt", dest + "/a.txt"}, &out), 1);
    EXPECT_EQ(sdcard({"get", image, "/ext/a.txt", dest}, &out), 1);
    EXPECT_EQ(sdcard({"get", image, "/ext/sub", dest}, &out), 1);
    EXPECT_EQ(read_file(outside + "/victim.txt"), "untouched");
    // The victim's text covers the two file cases, this covers the folder case.
    EXPECT_EQ(run({"test", "!", "-e", outside + "/b.txt"}), 0);
    // and the image is still a whole card of the same size
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 300ull << 20);
}

TEST(SdcardCreate, SizesTheLayoutCannotHoldAreRefused) {
    std::string image = temp_path("card.img"), out;
    // 256 MiB is what the first partition takes by itself, leaving no room for the second. The
    // other calls give a malformed number, no size at all and a source folder that does not exist.
    EXPECT_EQ(sdcard({"create", image, "--size", "256"}, &out), 1);
    EXPECT_EQ(sdcard({"create", image, "--size", "12x"}, &out), 1);
    EXPECT_EQ(sdcard({"create", image}, &out), 1);
    EXPECT_EQ(sdcard({"create", image, "--size", "300", "--from", temp_path("missing")}, &out), 1);
}

// ---- the card in the simulated device ----

TEST(SdcardCli, ACardTheToolMadeBootsAndMountsInVelaSim) {
    std::string image = temp_path("card.img"), out;
    ASSERT_EQ(sdcard({"create", image, "--size", "300"}, &out), 0) << out;
    std::string file = temp_path("hello.txt");
    write_file(file, "hello");
    ASSERT_EQ(sdcard({"put", image, file, "/ext/hello.txt"}, &out), 0) << out;
    std::string log = temp_path("device.log");
    // The simulator stops as soon as the log shows the mount line, or after 5 seconds if it never
    // does.
    int rc =
        run({VELA_SIM,
             "--sd",
             image,
             "--until",
             "Backup and external storages mounted",
             "--time-limit",
             "5",
             "--quiet",
             "--log",
             log},
            &out);
    EXPECT_EQ(rc, 0) << out;
    std::string device = read_file(log);
    EXPECT_NE(device.find("Startup complete"), std::string::npos) << device;
    // Reaching the mount line is not enough: the log must also be free of size, mount and init
    // errors.
    EXPECT_EQ(device.find("too big"), std::string::npos) << device;
    EXPECT_EQ(device.find("mount failed"), std::string::npos) << device;
    EXPECT_EQ(device.find("init failed:"), std::string::npos) << device;
    // Confirms that the awaited text ended the run, not the time limit.
    EXPECT_NE(
        out.find("end: until (the device log showed \"Backup and external storages "
                 "mounted\")"),
        std::string::npos)
        << out;
}

} // namespace
