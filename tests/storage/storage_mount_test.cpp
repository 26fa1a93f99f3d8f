// Mounting at service start: a card in the device's layout, a card with the older single-volume
// layout, and no card at all. Cards are made by vela-sdcard and by the host's own mkfs tools.
#include "storage_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace storage_test;

namespace {

// An array and not a pointer, so that sizeof minus 1 gives the length of the text when the size
// after it is cut out.
const char kTooBig[] = "Backup partition is too big, probably old partition table, size: ";

// Files are put on both volumes from the host, then read through the service. The backup volume
// must refuse changes, and a last look from the host confirms that it still holds the same single
// file.
TEST(StorageMount, DeviceLayoutMountsBothWithBackupReadOnly) {
    std::string image = make_card(300);
    std::string bkp_file = temp_path("cal.bin"), ext_file = temp_path("readme.txt");
    const std::string bkp_bytes = pattern_bytes(3000, 7), ext_bytes = "on the external volume\n";
    write_host_file(bkp_file, bkp_bytes);
    write_host_file(ext_file, ext_bytes);
    // The backup file has to be placed before the boot, because the device mounts that volume
    // read-only.
    ASSERT_EQ(sdcard({"put", image, bkp_file, "/bkp/cal.bin"}), 0);
    ASSERT_EQ(sdcard({"put", image, ext_file, "/ext/readme.txt"}), 0);

    // The starting values are the opposite of what is expected, so a call that was skipped shows
    // up as a failure.
    FS_Error bkp_status = FSE_INTERNAL, ext_status = FSE_INTERNAL, bkp_info = FSE_INTERNAL;
    uint64_t bkp_total = 0, ext_total = 0;
    bool write_opened = true, bkp_read_ok = false;
    FS_Error write_error = FSE_OK, mkdir_error = FSE_OK;
    std::string bkp_read, ext_read;
    auto r = boot_storage({image}, [&](Storage* storage) {
        bkp_status = storage_sd_status(storage, "/bkp");
        ext_status = storage_sd_status(storage, "/ext");
        bkp_info = storage_common_fs_info(storage, "/bkp", &bkp_total, nullptr);
        storage_common_fs_info(storage, "/ext", &ext_total, nullptr);

        File* file = storage_file_alloc(storage);
        // The file exists, so the refusal comes from the write access and not from a missing path.
        write_opened = storage_file_open(file, "/bkp/cal.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        write_error = storage_file_get_error(file);
        storage_file_free(file);
        mkdir_error = storage_common_mkdir(storage, "/bkp/new");

        file = storage_file_alloc(storage);
        bkp_read_ok = storage_file_open(file, "/bkp/cal.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        // The buffer is larger than the 3000-byte file, so extra bytes would be noticed. The read
        // fills it first, then the string is cut to the count returned.
        bkp_read.resize(4000);
        bkp_read.resize(storage_file_read(file, bkp_read.data(), bkp_read.size()));
        // Closing keeps the handle, which the next open uses again for the other volume.
        storage_file_close(file);
        storage_file_open(file, "/ext/readme.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        ext_read.resize(100);
        ext_read.resize(storage_file_read(file, ext_read.data(), ext_read.size()));
        storage_file_free(file);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(bkp_status, FSE_OK);
    EXPECT_EQ(ext_status, FSE_OK);
    ASSERT_EQ(bkp_info, FSE_OK);
    // partition 1 is 256 MiB; the file system's own structures take a little of it
    EXPECT_LE(bkp_total, 256ull << 20);
    // The lower bound leaves 6 MiB for the file system's own structures; the upper one is the
    // partition itself.
    EXPECT_GE(bkp_total, 250ull << 20);
    // partition 2 is the other 44 MiB of the 300 MiB card
    EXPECT_LE(ext_total, 44ull << 20);
    EXPECT_GE(ext_total, 40ull << 20);
    // read-only backup: writes refused, reads work
    EXPECT_FALSE(write_opened);
    EXPECT_EQ(write_error, FSE_DENIED);
    EXPECT_EQ(mkdir_error, FSE_DENIED);
    EXPECT_TRUE(bkp_read_ok);
    EXPECT_EQ(bkp_read, bkp_bytes);
    EXPECT_EQ(ext_read, ext_bytes);
    EXPECT_FALSE(has_message_prefix(r.log, kTooBig));
    EXPECT_TRUE(has_message(r.log, "Backup and external storages mounted")) << r.log;
    // nothing was written to the backup volume
    std::string back = temp_path("cal_back.bin");
    EXPECT_EQ(sdcard({"get", image, "/bkp/cal.bin", back}), 0);
    EXPECT_EQ(read_host_file(back), bkp_bytes);
    std::string listing;
    EXPECT_EQ(sdcard({"ls", image, "/bkp"}, &listing), 0);
    // The whole listing is compared, so a folder left by the refused mkdir would show as an extra
    // line.
    EXPECT_EQ(listing, "3000 cal.bin\n");
}

// The older layout: one volume over the whole card, far larger than a backup partition.
struct SingleVolumeCase {
    // Used as the test's name and as the printed form of the case.
    const char* name;
    bool mbr; // one partition over the card from sector 2048 (type 0x0C), written first
    // The image's path depends on the running test and is not known when the cases are listed, so
    // IMG stands in for it until the test replaces it.
    std::vector<std::vector<std::string>> make; // commands run on the image ("IMG")
};

// A classic partition table: entry 1 at byte 446 (status, CHS, type, CHS, first LBA, sectors),
// the 0x55 0xAA signature at 510.
void write_one_partition_mbr(const std::string& image, uint32_t first, uint32_t sectors) {
    // Fields not set below stay 0, among them the status and both CHS addresses; the partition is
    // described by its sector numbers alone.
    uint8_t mbr[512] = {};
    uint8_t* e = mbr + 446;
    e[4] = 0x0C;
    for (int i = 0; i < 4; ++i) {
        // Both numbers are stored lowest byte first: 2048 is 0x800 and becomes 00 08 00 00.
        e[8 + i] = uint8_t(first >> (8 * i));
        e[12 + i] = uint8_t(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // Opened for update, which keeps the image's 1 GiB length; a plain write mode would cut the
    // file down to these 512 bytes.
    FILE* f = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(mbr, 1, 512, f), 512u);
    std::fclose(f);
}
void PrintTo(const SingleVolumeCase& c, std::ostream* os) {
    *os << c.name;
}
class StorageSingleVolume : public ::testing::TestWithParam<SingleVolumeCase> {};

// Builds a 1 GiB card with one volume and boots with it. The volume is found where the backup
// partition is expected, so its size is logged as too big and neither path becomes usable.
TEST_P(StorageSingleVolume, IsRefusedAsTooBigAndLeavesBothUnmounted) {
    const SingleVolumeCase& c = GetParam();
    std::string image = temp_path("single.img");
    ASSERT_EQ(run({"truncate", "-s", "1G", image}), 0);
    // 1 GiB is 2097152 sectors of 512 bytes; taking off the first 2048 leaves 2095104 for the
    // partition.
    if (c.mbr)
        write_one_partition_mbr(image, 2048, 2097152 - 2048);
    // Commands are copied because the parameter is const and the placeholder has to be replaced.
    for (auto command : c.make) {
        for (auto& arg : command)
            if (arg == "IMG")
                arg = image;
        std::string out;
        // A missing tool on the host skips the case, while a tool that runs and fails is a test
        // failure.
        if (run({"which", command[0]}) != 0)
            GTEST_SKIP() << command[0] << " is not installed (scripts/setup.sh installs it)";
        ASSERT_EQ(run(command, &out), 0) << out;
    }
    // These start as FSE_OK, so the expected FSE_NOT_READY must come from the service.
    FS_Error bkp = FSE_OK, ext = FSE_OK, stat_ext = FSE_OK, stat_bkp = FSE_OK;
    auto r = boot_storage({image}, [&](Storage* storage) {
        bkp = storage_sd_status(storage, "/bkp");
        ext = storage_sd_status(storage, "/ext");
        stat_ext = storage_common_stat(storage, "/ext/anything", nullptr);
        stat_bkp = storage_common_stat(storage, "/bkp/anything", nullptr);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(bkp, FSE_NOT_READY);
    EXPECT_EQ(ext, FSE_NOT_READY);
    EXPECT_EQ(stat_ext, FSE_NOT_READY);
    EXPECT_EQ(stat_bkp, FSE_NOT_READY);
    // the line gives the volume's size in MiB: a little under the 1024 MiB of the card
    std::string size_text;
    // Takes what follows the prefix in the message, which is the size with its unit.
    for (const std::string& m : vela_test::messages(r.log))
        if (m.rfind(kTooBig, 0) == 0)
            size_text = m.substr(sizeof(kTooBig) - 1);
    ASSERT_FALSE(size_text.empty()) << r.log;
    // At least one digit and the three letters of MiB. This also keeps the subtraction of 3 below
    // from going under zero.
    ASSERT_GE(size_text.size(), 4u);
    EXPECT_EQ(size_text.substr(size_text.size() - 3), "MiB");
    // The conversion stops at the first character that is not a digit, so the unit does no harm:
    // 1020MiB would give 1020.
    long mib = std::strtol(size_text.c_str(), nullptr, 10);
    EXPECT_GE(mib, 1000);
    EXPECT_LE(mib, 1024);
    EXPECT_FALSE(has_message(r.log, "Backup and external storages mounted"));
}

// The FAT32 volume starts at sector 2048 and so leaves the partition table in sector 0 alone. Its
// size is given in blocks of 1024 bytes: 1047552 blocks are the 2095104 sectors of the partition.
INSTANTIATE_TEST_SUITE_P(
    Layouts,
    StorageSingleVolume,
    ::testing::Values(
        // exFAT straight on the card, no partition table
        SingleVolumeCase{"exfat_whole_card", false, {{"mkfs.exfat", "IMG"}}},
        // an MBR with one partition over the card, FAT32 in it
        SingleVolumeCase{
            "fat32_one_partition",
            true,
            {{"mkfs.fat", "-F", "32", "--offset", "2048", "IMG", "1047552"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends many kinds of request with no card in the slot and collects the answers in the body. They
// are compared after the boot, so one wrong answer does not hide the others.
TEST(StorageMount, NoCardLeavesBothNotReadyAndEveryRequestSaysSo) {
    // The label is printed on a mismatch, since the answers are checked in a loop and the line
    // alone would not tell which request failed.
    struct Answer {
        const char* what;
        FS_Error got;
    };
    std::vector<Answer> answers;
    auto r = boot_storage({}, [&](Storage* storage) {
        FileInfo info;
        uint64_t total = 0;
        uint32_t stamp = 0;
        SDInfo sd;
        File* file = storage_file_alloc(storage);
        answers.push_back({"sd_status /bkp", storage_sd_status(storage, "/bkp")});
        answers.push_back({"sd_status /ext", storage_sd_status(storage, "/ext")});
        answers.push_back({"stat /ext/x", storage_common_stat(storage, "/ext/x", &info)});
        answers.push_back({"stat /bkp", storage_common_stat(storage, "/bkp", &info)});
        answers.push_back({"mkdir /ext/a", storage_common_mkdir(storage, "/ext/a")});
        answers.push_back({"remove /ext/a", storage_common_remove(storage, "/ext/a")});
        answers.push_back(
            {"fs_info /ext", storage_common_fs_info(storage, "/ext", &total, nullptr)});
        answers.push_back({"timestamp /bkp", storage_common_timestamp(storage, "/bkp", &stamp)});
        answers.push_back({"sd_info /ext", storage_sd_info(storage, "/ext", &sd)});
        answers.push_back({"sd_mount /ext", storage_sd_mount(storage, "/ext")});
        answers.push_back({"sd_format /bkp", storage_sd_format(storage, "/bkp")});
        // A path under /data has to give the same answer as the two card paths.
        answers.push_back({"mkdir /data/x", storage_common_mkdir(storage, "/data/x")});
        // The open reports just success or failure, so the reason is read from the handle right
        // after it. The directory open below uses the same handle and replaces that error.
        storage_file_open(file, "/ext/f", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        answers.push_back({"file open /ext/f", storage_file_get_error(file)});
        storage_dir_open(file, "/bkp");
        answers.push_back({"dir open /bkp", storage_file_get_error(file)});
        storage_file_free(file);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    for (const Answer& a : answers)
        EXPECT_EQ(a.got, FSE_NOT_READY) << a.what;
    EXPECT_TRUE(has_message(r.log, "Storage bsp init failed: 1")) << r.log;
    EXPECT_TRUE(has_message(r.log, "SD card init failed")) << r.log;
}

} // namespace

namespace {

// Every kind of card the slot takes carries the layout: standard-capacity SD and low-capacity
// MMC are addressed by byte, the others by block; what the device writes is what the host reads.
class StorageCardKind : public ::testing::TestWithParam<const char*> {};

// Writes a file through the service, reads it back on the device and then fetches it from the
// image on the host. The last step matters: a wrong address used for both writing and reading
// would still agree with itself on the device.
TEST_P(StorageCardKind, MountsAndMovesAFileBothWays) {
    std::string image = make_card(300);
    const std::string bytes = pattern_bytes(100000, 5);
    std::string back;
    bool written = false;
    auto r = boot_storage({image, {{"sd.kind", GetParam()}}}, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // The write runs only if the open succeeded, and it has to take all 100000 bytes.
        written = storage_file_open(file, "/ext/kind.bin", FSAM_WRITE, FSOM_CREATE_NEW) &&
                  storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
        // The file is closed before it is opened again for reading, so the second open starts at
        // the beginning and does not meet a path held for writing.
        storage_file_close(file);
        storage_file_open(file, "/ext/kind.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        // Ten bytes more than were written, so a file that came out too long would not pass
        // unnoticed.
        back.resize(bytes.size() + 10);
        back.resize(storage_file_read(file, back.data(), back.size()));
        storage_file_free(file);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(has_message(r.log, "Backup and external storages mounted")) << r.log;
    EXPECT_TRUE(written);
    EXPECT_EQ(back, bytes);
    std::string out = temp_path("kind.bin");
    ASSERT_EQ(sdcard({"get", image, "/ext/kind.bin", out}), 0);
    EXPECT_EQ(read_host_file(out), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    StorageCardKind,
    ::testing::Values("sdsc", "sdhc", "mmc", "mmc-hc"),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in parameter names, so mmc-hc becomes
        // mmc_hc.
        std::string name = info.param;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

} // namespace
