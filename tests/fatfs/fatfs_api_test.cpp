// What the storage backend relies on, on a FAT16 and an exFAT volume of our own format: open
// modes and their results, seeks, truncation, folder reads to the end, names matched without
// regard to case, and time stamps from get_fattime() as the tools read them.
#include <gtest/gtest.h>

#include "fatfs_fixture.h"

using namespace fatfs_test;

namespace {

// One volume format to run the Api tests on; mib is the image size in MiB.
struct Kind {
    const char* name;
    BYTE fmt;
    uint64_t mib;
};
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

// Gives every test a freshly formatted card with Readme.txt (1000 bytes) and folder/inside.bin (10
// bytes), so a test may change or delete them without affecting another.
class Api : public ScratchTest, public ::testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        img = dir + "/card.img";
        // The shift turns MiB into bytes: 32 << 20 is 33554432. A failed ASSERT in SetUp keeps the
        // test body from running.
        ASSERT_TRUE(format_whole_disk(img, GetParam().mib << 20, GetParam().fmt, 512));
        ASSERT_EQ(write_file("0:/Readme.txt", pattern(1000, 1)), FR_OK);
        ASSERT_EQ(f_mkdir("0:/folder"), FR_OK);
        ASSERT_EQ(write_file("0:/folder/inside.bin", pattern(10, 2)), FR_OK);
        f = new FIL;
    }
    // Google Test calls this even when SetUp stopped early. f is then still null, and deleting
    // null does nothing.
    void TearDown() override {
        delete f;
        ScratchTest::TearDown();
    }
    std::string img;
    FIL* f = nullptr;
};

// One f_open call with its expected result. The size and position are looked at only when the open
// succeeds.
struct OpenCase {
    const char* path;
    BYTE mode;
    FRESULT result;
    int64_t size_after; // -1: not checked
    int64_t tell_after;
};

// The rows run in order on one volume and build on each other. The last one cuts Readme.txt to
// nothing, so it has to stay behind the rows that expect 1000 bytes.
TEST_P(Api, OpenModesGiveTheDocumentedResults) {
    // Drive 1 exists but has nothing mounted, which gives FR_NOT_ENABLED, while drive 2 is no
    // valid drive at all. Opening for append is the one row that starts at the end of the file, at
    // position 1000.
    const OpenCase cases[] = {
        {"0:/absent.txt", FA_READ, FR_NO_FILE, -1, -1},
        {"0:/absent.txt", FA_WRITE, FR_NO_FILE, -1, -1},
        {"0:/Readme.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST, -1, -1},
        {"0:/Readme.txt", FA_READ, FR_OK, 1000, 0},
        {"0:/README.TXT", FA_READ, FR_OK, 1000, 0},
        {"0:/readme.txt", FA_WRITE | FA_OPEN_APPEND, FR_OK, 1000, 1000},
        {"0:/new one.txt", FA_WRITE | FA_OPEN_ALWAYS, FR_OK, 0, 0},
        {"0:/new two.txt", FA_WRITE | FA_CREATE_NEW, FR_OK, 0, 0},
        {"0:/folder", FA_READ, FR_NO_FILE, -1, -1},
        {"0:/folder", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED, -1, -1},
        {"0:/Readme.txt/below", FA_READ, FR_NO_PATH, -1, -1},
        {"0:/no folder/file", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH, -1, -1},
        {"0:/bad*name", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME, -1, -1},
        {"0:/", FA_READ, FR_INVALID_NAME, -1, -1},
        {"2:/x", FA_READ, FR_INVALID_DRIVE, -1, -1},
        {"1:/x", FA_READ, FR_NOT_ENABLED, -1, -1},
        {"0:/Readme.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_OK, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(f_open(f, c.path, c.mode), c.result);
        // After a refused open there is no file to measure or close.
        if (c.result != FR_OK)
            continue;
        if (c.size_after >= 0) {
            EXPECT_EQ(f_size(f), (FSIZE_t)c.size_after);
        }
        if (c.tell_after >= 0) {
            EXPECT_EQ(f_tell(f), (FSIZE_t)c.tell_after);
        }
        EXPECT_EQ(f_close(f), FR_OK);
        // The first close invalidates the object, so a second one has to be refused.
        EXPECT_EQ(f_close(f), FR_INVALID_OBJECT);
    }
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/Readme.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u); // the last case cut it
}

TEST_P(Api, ReadOnlyAndWriteOnlyHandlesRefuseTheOtherDirection) {
    std::vector<uint8_t> buf(100);
    // Starts at 7 so that the 0 expected below shows that the refused write did set the count.
    UINT n = 7;
    ASSERT_EQ(f_open(f, "0:/Readme.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(f, buf.data(), 10, &n), FR_DENIED);
    EXPECT_EQ(n, 0u);
    // Truncating changes the file, so it needs write access just as f_write does.
    EXPECT_EQ(f_truncate(f), FR_DENIED);
    EXPECT_EQ(f_lseek(f, 5000), FR_OK); // a reader stops at the end
    EXPECT_EQ(f_tell(f), 1000u);
    ASSERT_EQ(f_close(f), FR_OK);
    ASSERT_EQ(f_open(f, "0:/Readme.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(f, buf.data(), 10, &n), FR_DENIED);
    ASSERT_EQ(f_close(f), FR_OK);
}

TEST_P(Api, SeekReadTruncateAndGrowPastTheEnd) {
    auto want = pattern(1000, 1);
    std::vector<uint8_t> buf(1000);
    UINT n;
    ASSERT_EQ(f_open(f, "0:/Readme.txt", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(f, 100), FR_OK);
    // FatFs has only absolute seeks, so a relative one adds to f_tell: 100 + 10 = 110. The 50
    // bytes read next therefore match the pattern from 110 on and leave the position at 160.
    ASSERT_EQ(f_lseek(f, f_tell(f) + 10), FR_OK);
    ASSERT_EQ(f_read(f, buf.data(), 50, &n), FR_OK);
    EXPECT_EQ(n, 50u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50, want.begin() + 110));
    EXPECT_EQ(f_tell(f), 160u);
    EXPECT_FALSE(f_eof(f));
    // Only 1000 - 160 = 840 bytes are left. A short read is not an error: the result is FR_OK and
    // n shows that the end was reached.
    ASSERT_EQ(f_read(f, buf.data(), 1000, &n), FR_OK);
    EXPECT_EQ(n, 840u);
    EXPECT_TRUE(f_eof(f));
    // f_truncate cuts at the current position, so the seek decides the new size.
    ASSERT_EQ(f_lseek(f, 600), FR_OK);
    ASSERT_EQ(f_truncate(f), FR_OK);
    EXPECT_EQ(f_size(f), 600u);
    // grow to 70000 with a write there; the first 600 bytes stay
    ASSERT_EQ(f_lseek(f, 70000), FR_OK);
    // On a writable file, seeking past the end enlarges it at once, before anything is written
    // there. The content of the gap is not checked below.
    EXPECT_EQ(f_size(f), 70000u);
    ASSERT_EQ(f_write(f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_close(f), FR_OK);
    FRESULT res;
    auto back = read_file("0:/Readme.txt", &res);
    ASSERT_EQ(res, FR_OK);
    ASSERT_EQ(back.size(), 70003u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 600, want.begin()));
    EXPECT_EQ(std::string(back.end() - 3, back.end()), "end");
}

// The end of a folder is reported as FR_OK with an empty name, not as an error, and reading on
// repeats that answer until the folder is rewound.
TEST_P(Api, FolderReadsToTheEndAndRewinds) {
    DIR dj;
    ASSERT_EQ(f_opendir(&dj, "0:/folder"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_readdir(&dj, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "inside.bin");
    EXPECT_EQ(fi.fsize, 10u);
    EXPECT_EQ(fi.fattrib & AM_DIR, 0);
    ASSERT_EQ(f_readdir(&dj, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, ""); // the end
    ASSERT_EQ(f_readdir(&dj, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "");
    ASSERT_EQ(f_readdir(&dj, nullptr), FR_OK); // rewind
    ASSERT_EQ(f_readdir(&dj, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "inside.bin");
    ASSERT_EQ(f_closedir(&dj), FR_OK);
    EXPECT_EQ(f_readdir(&dj, &fi), FR_INVALID_OBJECT);
    // A file opened as a folder gives the same result as a missing path.
    EXPECT_EQ(f_opendir(&dj, "0:/Readme.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&dj, "0:/absent"), FR_NO_PATH);
}

// The order matters: the folder can only be removed after the file in it. Making "FOLDER" fails
// because names match without regard to case.
TEST_P(Api, RemoveAndMakeFolderResults) {
    EXPECT_EQ(f_mkdir("0:/folder"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/FOLDER"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/absent/below"), FR_NO_PATH);
    EXPECT_EQ(f_unlink("0:/folder"), FR_DENIED); // not empty
    EXPECT_EQ(f_unlink("0:/absent"), FR_NO_FILE);
    ASSERT_EQ(f_unlink("0:/folder/inside.bin"), FR_OK);
    EXPECT_EQ(f_unlink("0:/folder/inside.bin"), FR_NO_FILE);
    ASSERT_EQ(f_unlink("0:/folder"), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/folder", &fi), FR_NO_FILE);
    // The root has no directory entry of its own, so there is nothing for f_stat to report.
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
}

// The file is left open on purpose. Mounting the same volume again must cut it off, so that a
// stale object cannot read from the new mount.
TEST_P(Api, RemountMakesOldObjectsInvalid) {
    ASSERT_EQ(f_open(f, "0:/Readme.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    UINT n;
    uint8_t b[4];
    EXPECT_EQ(f_read(f, b, 4, &n), FR_INVALID_OBJECT);
    // Mounting null unregisters the volume, so later calls find no file system on the drive.
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/Readme.txt", &fi), FR_NOT_ENABLED);
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    Api,
    ::testing::Values(Kind{"Fat16", FM_FAT, 32}, Kind{"Exfat", FM_EXFAT, 32}),
    [](const auto& i) { return std::string(i.param.name); });

// Time stamps come from get_fattime() and read back through the tools
TEST_F(ScratchTest, TimeStampsFromTheClockAsTheToolsShowThem) {
    // 2026-12-24 15:04:20 in the packed form
    const uint32_t t = (46u << 25) | (12u << 21) | (24u << 16) | (15u << 11) | (4u << 5) | 10u;
    for (BYTE fmt : {(BYTE)FM_FAT, (BYTE)FM_EXFAT}) {
        SCOPED_TRACE(fmt);
        std::string img = dir + "/t" + std::to_string(fmt) + ".img";
        make_sparse(img, 32 << 20);
        ASSERT_TRUE(host_disk::attach(img));
        // Set before formatting, so everything made on the volume carries this one time.
        host_disk::set_fattime(t);
        std::vector<BYTE> work(512);
        // FM_SFD leaves out the partition table: the volume starts at the first sector, where the
        // host tools look for it.
        MKFS_PARM p = {(BYTE)(fmt | FM_SFD), 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &p, work.data(), 512), FR_OK);
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(write_file("0:/stamped.txt", pattern(5, 1)), FR_OK);
        ASSERT_EQ(f_mkdir("0:/stamped dir"), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat("0:/stamped.txt", &fi), FR_OK);
        // The year counts from 1980, so 46 is 2026. Seconds are kept in steps of two, so the 10 in
        // the time field below means 20.
        EXPECT_EQ(fi.fdate, (46 << 9) | (12 << 5) | 24);
        EXPECT_EQ(fi.ftime, (15 << 11) | (4 << 5) | 10);
        // The volume is unmounted and the image detached before host tools open the same file.
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        host_disk::detach();
        if (fmt == FM_FAT) {
            std::string out = sh_out("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " ::/");
            EXPECT_NE(out.find("2026-12-24  15:04  stamped.txt"), std::string::npos) << out;
            EXPECT_NE(out.find("2026-12-24  15:04  stamped dir"), std::string::npos) << out;
        } else {
            FuseMount m(img, dir + "/mnt", true);
            // The skip leaves the test at this point. The FAT pass comes first in the loop, so it
            // has already been checked.
            if (!m.ok())
                GTEST_SKIP() << "exFAT through fuse not available here: " << m.why();
            // The first 19 characters hold the date and time down to the second; the fraction and
            // the zone that stat prints after them are cut off.
            EXPECT_EQ(
                sh_out("TZ=UTC stat -c %y '" + dir + "/mnt/stamped.txt'").substr(0, 19),
                "2026-12-24 15:04:20");
            EXPECT_EQ(
                sh_out("TZ=UTC stat -c %y '" + dir + "/mnt/stamped dir'").substr(0, 19),
                "2026-12-24 15:04:20");
        }
    }
}

} // namespace
