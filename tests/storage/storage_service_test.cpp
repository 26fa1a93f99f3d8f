// The storage service's rules on a mounted card: open sharing and conflicts, removal of open
// paths, path names of neither storage, the application aliases with their folders, close
// events, read-only refusals, and the backend's answers the client sees.
#include "storage_harness.h"

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/thread.h>
#include <vela_hal_rtc.h>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A mounted card with /ext/f.txt (100 bytes) and the folder /ext/d.
std::string prepared_card() {
    // The size matters beyond this helper: StorageBackend.FormatLabelsTheVolumeAndEmptiesIt bounds
    // kb_total between 40000 and 45056 for this card, so a change of 300 moves those limits too.
    std::string image = make_card(300);
    std::string f = temp_path("f.txt"), d = temp_path("d");
    write_host_file(f, pattern_bytes(100));
    // The steps here use EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
    // and cannot stand in a function that returns a string. A failed step is recorded and the test
    // goes on.
    EXPECT_EQ(run({"mkdir", "-p", d}), 0);
    write_host_file(d + "/inner.txt", "x");
    EXPECT_EQ(sdcard({"put", image, f, "/ext/f.txt"}), 0);
    EXPECT_EQ(sdcard({"put", image, d, "/ext/d"}), 0);
    return image;
}

// Boots the image with the one body and hands the whole result back, so a caller can still print
// the log. The bodies only store answers in captured variables and the tests compare them after
// the boot, which is why most of those variables start with a value that the later check would
// reject: a body that never ran cannot pass.
vela_test::Result run_on_card(const std::string& image, std::function<void(Storage*)> body) {
    auto r = boot_storage({image}, std::move(body));
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return r;
}

// ---- conflicts: a first open held, a second non-blocking open of the same path ----

enum class Hold { Read, Write, ReadWrite, Dir };
// One row of the conflict table. The name becomes the last part of the test's name, so it has to
// be unique and made of letters, digits and underscores. The same path serves both opens.
struct ConflictCase {
    const char* name;
    Hold first;
    const char* path;
    FS_AccessMode second;
    bool second_opens;
};
// gtest finds this by argument lookup and prints the case's name in failures; without it the
// parameter would be shown as raw bytes.
void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}
class StorageConflict : public ::testing::TestWithParam<ConflictCase> {};

// Holds the first handle open, tries the second open on the same thread, and takes the second
// handle's error before either handle is freed. A refused case must answer FSE_ALREADY_OPEN, so a
// failure for another reason, such as a missing file, does not pass.
TEST_P(StorageConflict, SecondOpenOfTheSamePath) {
    const ConflictCase& c = GetParam();
    std::string image = prepared_card();
    // Starts as the opposite of the expected answer, so the comparison fails unless the body
    // really stored a result.
    bool first_ok = false, second_ok = !c.second_opens;
    FS_Error second_error = FSE_INTERNAL;
    run_on_card(image, [&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        File* second = storage_file_alloc(storage);
        switch (c.first) {
        case Hold::Read:
            first_ok = storage_file_open(first, c.path, FSAM_READ, FSOM_OPEN_EXISTING);
            break;
        case Hold::Write:
            first_ok = storage_file_open(first, c.path, FSAM_WRITE, FSOM_OPEN_EXISTING);
            break;
        case Hold::ReadWrite:
            first_ok = storage_file_open(first, c.path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
            break;
        case Hold::Dir:
            first_ok = storage_dir_open(first, c.path);
            break;
        }
        // The non-blocking flag is essential: this same thread holds the first handle and frees it
        // only further down, so an open that waited for the path would never come back.
        second_ok = storage_file_open(
            second, c.path, c.second, (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        // The error belongs to the handle, so it has to be read before the handle is freed.
        second_error = storage_file_get_error(second);
        // Neither handle was closed explicitly; freeing one also gives up the path it holds.
        storage_file_free(second);
        storage_file_free(first);
    });
    EXPECT_TRUE(first_ok);
    EXPECT_EQ(second_ok, c.second_opens);
    if (c.second_opens)
        EXPECT_EQ(second_error, FSE_OK);
    else
        EXPECT_EQ(second_error, FSE_ALREADY_OPEN);
}

// Only reading next to reading is shared. Once either side may write, the second open is refused,
// whichever came first: read_then_write and write_then_read both expect false. In dir_then_read
// the path is a folder, which could not be opened as a file anyway, yet the expected error is
// FSE_ALREADY_OPEN, so the conflict is answered ahead of the file system's own refusal.
INSTANTIATE_TEST_SUITE_P(
    Rule,
    StorageConflict,
    ::testing::Values(
        ConflictCase{"read_then_read", Hold::Read, "/ext/f.txt", FSAM_READ, true},
        ConflictCase{"read_then_read_write", Hold::Read, "/ext/f.txt", FSAM_READ_WRITE, false},
        ConflictCase{"read_then_write", Hold::Read, "/ext/f.txt", FSAM_WRITE, false},
        ConflictCase{"read_write_then_read", Hold::ReadWrite, "/ext/f.txt", FSAM_READ, false},
        ConflictCase{"write_then_read", Hold::Write, "/ext/f.txt", FSAM_READ, false},
        ConflictCase{"dir_then_read", Hold::Dir, "/ext/d", FSAM_READ, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the table above: the exclusive hold covers one path, not the volume. Both
// opens ask for read and write, the strictest pairing, and both must succeed.
TEST(StorageConflictOther, WriteOpenLeavesOtherPathsFree) {
    std::string image = prepared_card();
    bool a = false, b = false;
    run_on_card(image, [&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        File* second = storage_file_alloc(storage);
        a = storage_file_open(first, "/ext/f.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Non-blocking again, so a hold that reached too far would show up as a failed open and
        // not as a body that hangs.
        b = storage_file_open(
            second,
            "/ext/d/inner.txt",
            FSAM_READ_WRITE,
            (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        storage_file_free(second);
        storage_file_free(first);
    });
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

// Runs the same sequence for a file and for a folder: open, remove refused, close, remove
// accepted. One handle serves both, which works because it is closed as a file before it is opened
// as a directory.
TEST(StorageRemove, AnOpenPathIsRefusedUntilClosed) {
    std::string image = prepared_card();
    FS_Error open_read = FSE_OK, open_dir = FSE_OK, after_close = FSE_INTERNAL, gone = FSE_OK;
    FS_Error dir_after = FSE_INTERNAL;
    run_on_card(image, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        open_read = storage_common_remove(storage, "/ext/f.txt");
        storage_file_close(file);
        after_close = storage_common_remove(storage, "/ext/f.txt");
        // The null pointer means only the result code is wanted; the stat proves that the accepted
        // remove really took the file away.
        gone = storage_common_stat(storage, "/ext/f.txt", nullptr);
        // The folder is emptied first, so that the open directory handle is the one thing standing
        // in the way of its removal.
        storage_common_remove(storage, "/ext/d/inner.txt");
        storage_dir_open(file, "/ext/d");
        open_dir = storage_common_remove(storage, "/ext/d");
        storage_dir_close(file);
        dir_after = storage_common_remove(storage, "/ext/d");
        storage_file_free(file);
    });
    EXPECT_EQ(open_read, FSE_ALREADY_OPEN);
    EXPECT_EQ(after_close, FSE_OK);
    EXPECT_EQ(gone, FSE_NOT_EXIST);
    EXPECT_EQ(open_dir, FSE_ALREADY_OPEN);
    EXPECT_EQ(dir_after, FSE_OK);
}

// ---- paths of neither storage ----

TEST(StoragePaths, OnlyExtAndBkpAreStorages) {
    std::string image = prepared_card();
    struct Answer {
        const char* what;
        // Both codes are kept with a label and compared after the boot, so a wrong answer names
        // its request and the later requests are still made.
        FS_Error got, want;
    };
    std::vector<Answer> answers;
    run_on_card(image, [&](Storage* storage) {
        answers.push_back({"sd_status /ext", storage_sd_status(storage, "/ext"), FSE_OK});
        answers.push_back({"sd_status /bkp", storage_sd_status(storage, "/bkp"), FSE_OK});
        answers.push_back({"sd_status /bkp/", storage_sd_status(storage, "/bkp/"), FSE_OK});
        // The storage name has to end at a slash or at the end of the path. "/extra/x" starts with
        // the four characters of "/ext", but the next one is "r", so it names no storage; "/bkpx"
        // below tests the same for the other name.
        answers.push_back(
            {"stat /extra/x", storage_common_stat(storage, "/extra/x", nullptr), FSE_INVALID_NAME});
        answers.push_back(
            {"stat /bkpx", storage_common_stat(storage, "/bkpx", nullptr), FSE_INVALID_NAME});
        answers.push_back({"stat /", storage_common_stat(storage, "/", nullptr), FSE_INVALID_NAME});
        answers.push_back({"mkdir /", storage_common_mkdir(storage, "/"), FSE_INVALID_NAME});
        answers.push_back({"remove /", storage_common_remove(storage, "/"), FSE_INVALID_NAME});
        answers.push_back({"sd_status /", storage_sd_status(storage, "/"), FSE_INVALID_NAME});
        answers.push_back({"mkdir ext", storage_common_mkdir(storage, "ext/a"), FSE_INVALID_NAME});
        // partitioning takes "/" and nothing else; here the backup is read-only
        answers.push_back({"partitions /", storage_sd_make_partitions(storage, "/"), FSE_DENIED});
        answers.push_back(
            {"partitions /ext", storage_sd_make_partitions(storage, "/ext"), FSE_INVALID_NAME});
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/", FSAM_READ, FSOM_OPEN_EXISTING);
        answers.push_back({"file open /", storage_file_get_error(file), FSE_INVALID_NAME});
        storage_file_free(file);
        // A new handle is taken for the directory because the failed open of "/" may still occupy
        // the old one until it is freed.
        file = storage_file_alloc(storage);
        storage_dir_open(file, "/ext");
        answers.push_back({"dir open /ext", storage_file_get_error(file), FSE_OK});
        storage_file_free(file);
    });
    for (const Answer& a : answers)
        EXPECT_EQ(a.got, a.want) << a.what;
}

// ---- aliases ----

TEST(StorageAlias, DataAndAssetsNameTheApplicationsFolders) {
    std::string image = prepared_card();
    ASSERT_EQ(run({"mkdir", "-p", temp_path("assets") + "/app"}), 0);
    write_host_file(temp_path("assets") + "/app/icon.bin", "icon");
    // The host folder holds app/icon.bin, so the card gets /ext/apps_assets/app/icon.bin. That is
    // the file "/assets/icon.bin" must reach when the thread "app" asks for it.
    ASSERT_EQ(sdcard({"put", image, temp_path("assets"), "/ext/apps_assets"}), 0);

    FS_Error stat_before = FSE_OK, apps_data_after_stat = FSE_OK,
             apps_data_after_open = FSE_INTERNAL;
    FS_Error asset_stat = FSE_INTERNAL, mkdir_other = FSE_INTERNAL, other_folder = FSE_INTERNAL;
    bool opened = false;
    FileInfo cfg{};
    std::vector<std::pair<std::string, std::string>> resolved;
    run_on_card(image, [&](Storage* storage) {
        // The aliases depend on who is calling: the same "/data" leads to /ext/apps_data/app on
        // this thread and to /ext/apps_data/other on the thread further down. Calls made directly
        // in the body would not test that.
        on_thread("app", [&] {
            stat_before = storage_common_stat(storage, "/data/cfg", nullptr);
            // a stat creates nothing
            apps_data_after_stat = storage_common_stat(storage, "/ext/apps_data", nullptr);
            File* file = storage_file_alloc(storage);
            // At this point not even /ext/apps_data exists, as the stat above shows, so the open
            // has to create the application's folder before it can create cfg in it.
            opened = storage_file_open(file, "/data/cfg", FSAM_WRITE, FSOM_CREATE_NEW);
            storage_file_write(file, "12345", 5);
            storage_file_free(file);
            // Looks the file up by its real path, so the alias is not checked against itself. The
            // size of 5 in cfg comes from the five bytes written above.
            apps_data_after_open = storage_common_stat(storage, "/ext/apps_data/app/cfg", &cfg);
            asset_stat = storage_common_stat(storage, "/assets/icon.bin", nullptr);
            for (const char* path :
                 {"/data/cfg", "/data", "/database", "/assets/img", "/ext/x", "/bkp/data"}) {
                VelaString* s = vela_string_alloc_set_str(path);
                // Rewrites the string in place, so the loop stores the original path next to what
                // the string holds afterwards.
                storage_common_resolve_path_and_ensure_app_directory(storage, s);
                resolved.push_back({path, vela_string_get_cstr(s)});
                vela_string_free(s);
            }
        });
        on_thread("other", [&] {
            // Here mkdir is the first use of the alias on this thread, so the missing parent
            // folder must be created by it as well.
            mkdir_other = storage_common_mkdir(storage, "/data/sub");
            other_folder = storage_common_stat(storage, "/ext/apps_data/other/sub", nullptr);
        });
    });
    EXPECT_EQ(stat_before, FSE_NOT_EXIST);
    EXPECT_EQ(apps_data_after_stat, FSE_NOT_EXIST);
    EXPECT_TRUE(opened);
    EXPECT_EQ(apps_data_after_open, FSE_OK);
    EXPECT_EQ(cfg.size, 5u);
    EXPECT_EQ(asset_stat, FSE_OK);
    EXPECT_EQ(mkdir_other, FSE_OK);
    EXPECT_EQ(other_folder, FSE_OK);
    // The order must follow the loop that filled resolved. For "/database" the first five
    // characters "/data" are replaced by "/ext/apps_data/app" and the remaining "base" is
    // appended, which gives "/ext/apps_data/appbase". In "/bkp/data" the alias is not at the
    // start, so the path stays as it is.
    std::vector<std::pair<std::string, std::string>> want = {
        {"/data/cfg", "/ext/apps_data/app/cfg"},
        {"/data", "/ext/apps_data/app"},
        {"/database", "/ext/apps_data/appbase"}, // a plain prefix test
        {"/assets/img", "/ext/apps_assets/app/img"},
        {"/ext/x", "/ext/x"},
        {"/bkp/data", "/bkp/data"}};
    EXPECT_EQ(resolved, want);
    std::string listing;
    // Read from the image after the device has stopped, so this checks what reached the card. The
    // line is the size, then the name; a leftover from the resolved paths would add another line.
    EXPECT_EQ(sdcard({"ls", image, "/ext/apps_data/app"}, &listing), 0);
    EXPECT_EQ(listing, "5 cfg\n");
}

// ---- close events ----

struct CloseCount {
    int file = 0, dir = 0, other = 0;
};
// The subscription's callback; context is the CloseCount given when subscribing. Unexpected event
// types are counted too, so the test can show that none came in between.
void count_close(const void* message, void* context) {
    auto* count = static_cast<CloseCount*>(context);
    switch (static_cast<const StorageEvent*>(message)->type) {
    case StorageEventTypeFileClose:
        count->file++;
        break;
    case StorageEventTypeDirClose:
        count->dir++;
        break;
    default:
        count->other++;
    }
}

TEST(StorageClose, EveryCloseIsAnnouncedAndAClosedHandleIsRefused) {
    std::string image = prepared_card();
    CloseCount after_file, after_dir, after_refused;
    bool refused = true;
    FS_Error refused_error = FSE_OK, failed_open = FSE_OK;
    bool failed_close_sent = false;
    run_on_card(image, [&](Storage* storage) {
        // The counter lives in this body and the subscription keeps a pointer to it, so the
        // unsubscribe at the end must come before the body returns.
        CloseCount count;
        VelaPubSubSubscription* sub =
            vela_pubsub_subscribe(storage_get_pubsub(storage), count_close, &count);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_close(file);
        // A copy of the counters taken straight after the close. This relies on the event being
        // published before the close returns.
        after_file = count;
        storage_dir_open(file, "/ext/d");
        storage_dir_close(file);
        after_dir = count;
        // closed already: refused, nothing published
        refused = storage_file_close(file);
        refused_error = storage_file_get_error(file);
        after_refused = count;
        // a failed open still holds an entry: freeing the handle closes it (and announces it)
        storage_file_open(file, "/ext/f.txt", FSAM_WRITE, FSOM_CREATE_NEW);
        failed_open = storage_file_get_error(file);
        storage_file_free(file);
        // Two is the count for the normal close of f.txt plus the one from freeing the failed
        // open. The refused close added nothing, or this would be three.
        failed_close_sent = count.file == 2;
        vela_pubsub_unsubscribe(storage_get_pubsub(storage), sub);
    });
    EXPECT_EQ(after_file.file, 1);
    EXPECT_EQ(after_file.dir, 0);
    EXPECT_EQ(after_dir.dir, 1);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused_error, FSE_INVALID_PARAMETER);
    EXPECT_EQ(after_refused.file, 1);
    EXPECT_EQ(after_refused.dir, 1);
    EXPECT_EQ(after_refused.other, 0);
    EXPECT_EQ(failed_open, FSE_EXIST);
    EXPECT_TRUE(failed_close_sent);
}

// ---- the backend as the client sees it ----

TEST(StorageBackend, DirectoryEndSeekTruncateAndTimestamps) {
    std::string image = prepared_card();
    std::vector<std::string> names;
    bool last_read = true;
    FS_Error end_error = FSE_OK;
    uint64_t after_seek = 0, after_relative = 0, truncated = 0, tell_end = 0;
    bool eof_mid = true, eof_end = false;
    uint32_t stamp_before = 0, stamp_after = 0;
    run_on_card(image, [&](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext");
        char name[64];
        FileInfo info;
        while (storage_dir_read(dir, &info, name, sizeof(name)))
            names.push_back(std::string(name) + (file_info_is_dir(&info) ? "/" : ""));
        // The end of a listing is a read that returns false with FSE_NOT_EXIST, so a caller has to
        // tell this code from a real error. The read after it shows that asking again at the end
        // stays false.
        end_error = storage_file_get_error(dir);
        last_read = storage_dir_read(dir, nullptr, nullptr, 0);
        storage_dir_rewind(dir);
        storage_dir_read(dir, nullptr, name, 3); // cut to 3 bytes with the terminator
        names.push_back(std::string("cut:") + name);
        storage_file_free(dir);

        storage_common_timestamp(storage, "/ext", &stamp_before);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // The last argument picks the origin: true counts from the start of the file, false from
        // the current position. Offset 100 is the size of f.txt, so this lands exactly on the end.
        storage_file_seek(file, 100, true);
        after_seek = storage_file_tell(file);
        eof_end = storage_file_eof(file);
        storage_file_seek(file, 40, true);
        eof_mid = storage_file_eof(file);
        // Relative to the 40 set above, so the position becomes 50.
        storage_file_seek(file, 10, false);
        after_relative = storage_file_tell(file);
        // Cuts the file at the current position, not at a given length: 100 bytes become 50. The
        // position must therefore be set first.
        storage_file_truncate(file);
        truncated = storage_file_size(file);
        storage_file_seek(file, 0, true);
        char buf[100];
        // Asks for 100 bytes where 50 are left, so the read stops at the new end and the position
        // afterwards is 50.
        storage_file_read(file, buf, sizeof(buf));
        tell_end = storage_file_tell(file);
        storage_file_free(file);
        storage_common_timestamp(storage, "/ext", &stamp_after);
    });
    // The expected order is the order in which prepared_card puts the entries on the card. The
    // last item is "f.txt" read into 3 bytes: two characters and the terminator.
    std::vector<std::string> want = {"f.txt", "d/", "cut:f."};
    EXPECT_EQ(names, want);
    EXPECT_EQ(end_error, FSE_NOT_EXIST);
    EXPECT_FALSE(last_read);
    EXPECT_EQ(after_seek, 100u);
    EXPECT_TRUE(eof_end);
    EXPECT_FALSE(eof_mid);
    EXPECT_EQ(after_relative, 50u);
    EXPECT_EQ(truncated, 50u);
    EXPECT_EQ(tell_end, 50u);
    // Equal stamps are allowed because they count whole seconds and both can fall into the same
    // one.
    EXPECT_GE(stamp_after, stamp_before);
    EXPECT_GE(stamp_before, 946684800u); // the RTC's calendar starts in 2000
}

TEST(StorageBackend, FormatLabelsTheVolumeAndEmptiesIt) {
    std::string image = prepared_card();
    FS_Error format = FSE_INTERNAL, info_result = FSE_INTERNAL, gone = FSE_OK,
             status = FSE_INTERNAL;
    SDInfo info{};
    run_on_card(image, [&](Storage* storage) {
        format = storage_sd_format(storage, "/ext");
        // Asked right after the format with no mount call in between: the volume has to be usable
        // again by itself.
        status = storage_sd_status(storage, "/ext");
        gone = storage_common_stat(storage, "/ext/f.txt", nullptr);
        info_result = storage_sd_info(storage, "/ext", &info);
    });
    EXPECT_EQ(format, FSE_OK);
    EXPECT_EQ(status, FSE_OK);
    EXPECT_EQ(gone, FSE_NOT_EXIST);
    EXPECT_EQ(info_result, FSE_OK);
    // a volume this small is formatted FAT, whose labels are upper case (an 11-byte name of the
    // boot sector's character set)
    EXPECT_TRUE(info.fs_type == FST_FAT16 || info.fs_type == FST_FAT32) << info.fs_type;
    EXPECT_STREQ(info.label, "KESTREL SD");
    EXPECT_EQ(info.sector_size, 512);
    EXPECT_LE(info.kb_free, info.kb_total);
    EXPECT_GE(info.kb_free + 1024, info.kb_total); // an empty volume
    // the card's identity, from the CID the SD card model carries
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    // Compared by length, so the check does not depend on a terminator after the two characters.
    EXPECT_EQ(std::string(info.oem_id, 2), "SM");
    EXPECT_EQ(std::string(info.product_name, 5), "VELA1");
    EXPECT_EQ(info.product_revision_major, 2);
    EXPECT_EQ(info.product_revision_minor, 3);
    EXPECT_EQ(info.product_serial_number, 0x12345678u);
    EXPECT_EQ(info.manufacturing_month, 6);
    EXPECT_EQ(info.manufacturing_year, 2024);
    // 44 MiB partition: kb_total a little below 45056
    EXPECT_LE(info.kb_total, 45056u);
    EXPECT_GE(info.kb_total, 40000u);
}

} // namespace

namespace {

// Reads a little-endian 32-bit number; the caller must make sure that four bytes exist at the
// offset. Each char goes through uint8_t first, since a signed char such as 0xAA would otherwise
// widen to 0xFFFFFFAA and spoil the upper bytes. Example: 00 00 08 00 gives 0x00080000, which is
// 524288.
uint32_t le32_at(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// An old single-volume card: refused at start, then partitioned and formatted by the service
// (partitioning consults no volume's status), checked from outside with fsck.exfat.
TEST(StorageCard, MakePartitionsTurnsAnOldCardIntoTheDeviceLayout) {
    std::string image = temp_path("old.img");
    ASSERT_EQ(run({"truncate", "-s", "1G", image}), 0);
    // The file system is laid over the whole image from its first sector, with no partition table.
    ASSERT_EQ(run({"mkfs.exfat", image}), 0);
    FS_Error made = FSE_INTERNAL, not_root = FSE_OK, ext_after = FSE_OK;
    auto r = run_on_card(image, [&](Storage* storage) {
        not_root = storage_sd_make_partitions(storage, "/ext");
        made = storage_sd_make_partitions(storage, "/");
        // nothing is mounted by it
        ext_after = storage_sd_status(storage, "/ext");
    });
    EXPECT_EQ(not_root, FSE_INVALID_NAME);
    ASSERT_EQ(made, FSE_OK) << r.log;
    EXPECT_EQ(ext_after, FSE_NOT_READY);
    std::string mbr = read_host_file(image).substr(0, 512);
    // Has to be an ASSERT, because the fixed offsets below index into this string.
    ASSERT_EQ(mbr.size(), 512u);
    EXPECT_EQ(uint8_t(mbr[510]), 0x55);
    EXPECT_EQ(uint8_t(mbr[511]), 0xAA);
    // The partition table starts at byte 446 with 16 bytes per entry, so the entries are at 446,
    // 462 and 478. Within an entry the first sector is at offset 8 and the sector count at offset
    // 12.
    const uint32_t start1 = le32_at(mbr, 446 + 8), size1 = le32_at(mbr, 446 + 12);
    const uint32_t start2 = le32_at(mbr, 462 + 8), size2 = le32_at(mbr, 462 + 12);
    // 524288 sectors of 512 bytes are 256 MiB.
    EXPECT_EQ(size1, 524288u);
    EXPECT_GE(start2, start1 + size1);
    // partition 2 runs to the end of the 2097152-sector card
    EXPECT_EQ(uint64_t(start2) + size2, 2097152u);
    // The third entry has no sectors, so there are just the two partitions up to here.
    EXPECT_EQ(le32_at(mbr, 478 + 12), 0u);
    // Cuts each partition out into a file of its own, because the checker expects the volume to
    // start at byte 0. dd counts in 512-byte blocks, so the table's sector numbers serve directly
    // as skip and count.
    for (auto [start, size] : {std::pair{start1, size1}, std::pair{start2, size2}}) {
        std::string part = temp_path("part.img"), out;
        ASSERT_EQ(
            run(
                {"dd",
                 "if=" + image,
                 "of=" + part,
                 "bs=512",
                 "skip=" + std::to_string(start),
                 "count=" + std::to_string(size),
                 "conv=sparse",
                 "status=none"}),
            0);
        // With -n the checker only reports and repairs nothing, so a damaged volume cannot be
        // mended on the way.
        EXPECT_EQ(run({"fsck.exfat", "-n", part}, &out), 0) << out;
    }
    std::string listing;
    EXPECT_EQ(sdcard({"ls", image, "/ext"}, &listing), 0) << listing;
    EXPECT_EQ(sdcard({"ls", image, "/bkp"}, &listing), 0) << listing;
}

// Unmounts both volumes in turn. The backup refuses and must still answer OK afterwards; /ext
// accepts, and from then on status, stat and mount all answer FSE_NOT_READY.
TEST(StorageCard, UnmountedVolumeAnswersNotReady) {
    std::string image = prepared_card();
    FS_Error unmount = FSE_INTERNAL, status = FSE_OK, stat = FSE_OK, mount = FSE_OK;
    FS_Error bkp_unmount = FSE_OK, bkp_still = FSE_INTERNAL;
    run_on_card(image, [&](Storage* storage) {
        bkp_unmount = storage_sd_unmount(storage, "/bkp");
        bkp_still = storage_sd_status(storage, "/bkp");
        unmount = storage_sd_unmount(storage, "/ext");
        status = storage_sd_status(storage, "/ext");
        stat = storage_common_stat(storage, "/ext/f.txt", nullptr);
        // a mount request needs a mounted volume too, so this one is refused
        mount = storage_sd_mount(storage, "/ext");
    });
    EXPECT_EQ(bkp_unmount, FSE_DENIED); // read-only
    EXPECT_EQ(bkp_still, FSE_OK);
    EXPECT_EQ(unmount, FSE_OK);
    EXPECT_EQ(status, FSE_NOT_READY);
    EXPECT_EQ(stat, FSE_NOT_READY);
    EXPECT_EQ(mount, FSE_NOT_READY);
}

// A directory open waits out a file handle on the same path (it always waits) and opens once the
// handle is closed. The file open of a folder fails, but its entry holds the path until the
// handle is closed, as any failed open does.
struct DirWaiter {
    Storage* storage;
    VelaEventFlag* done;
    bool result = false;
};
// Runs on the waiter's own thread. The result is stored and the handle freed before the event is
// set, so whoever sees the flag finds the work finished.
int32_t open_dir(void* context) {
    auto* w = static_cast<DirWaiter*>(context);
    File* dir = storage_file_alloc(w->storage);
    w->result = storage_dir_open(dir, "/ext/d");
    storage_file_free(dir);
    vela_event_flag_set(w->done, 1);
    return 0;
}

// The file handle is held by the test's thread while a second thread opens the directory. The flag
// is sampled once with the handle held and once after it is freed: 0, then 1.
TEST(StorageConflictDir, DirectoryOpenWaitsForTheFileOfTheSamePath) {
    std::string image = prepared_card();
    uint32_t before = 1, after = 0;
    bool file_failed = false;
    DirWaiter w{};
    run_on_card(image, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        file_failed = !storage_file_open(file, "/ext/d", FSAM_READ, FSOM_OPEN_EXISTING);
        w.storage = storage;
        w.done = vela_event_flag_alloc();
        VelaThread* t = vela_thread_alloc_ex("Dir", 4096, open_dir, &w);
        vela_thread_start(t);
        // Gives the second thread time to reach its open and be held there before the flag is
        // sampled.
        vela_delay_ms(50);
        before = vela_event_flag_get(w.done);
        storage_file_free(file);
        // NoClear keeps the bit set, since the next line reads the flag again; a wait that cleared
        // it would leave after at 0. The timeout bounds the wait for the flag.
        vela_event_flag_wait(w.done, 1, VelaFlagNoClear, 1000);
        after = vela_event_flag_get(w.done);
        // The thread uses both the flag and w, so it has to end before any of them is released or
        // read.
        vela_thread_join(t);
        vela_thread_free(t);
        vela_event_flag_free(w.done);
    });
    EXPECT_EQ(before, 0u);
    EXPECT_TRUE(file_failed);
    EXPECT_EQ(after, 1u);
    EXPECT_TRUE(w.result);
}

} // namespace

namespace {

// The RTC set to 2030-05-06 07:08:09 (1904281689 s since 1970, worked out with Python's
// calendar.timegm): a change of /ext takes that time, /bkp keeps the time of the service's start.
TEST(StorageTimestamp, AChangeTakesTheClocksTime) {
    std::string image = prepared_card();
    uint32_t ext_stamp = 0, bkp_stamp = 0;
    auto r = run_on_card(image, [&](Storage* storage) {
        DateTimeMs t{};
        t.dt.date = utz_date_init(2030, 5, 6);
        t.dt.time = {7, 8, 9};
        // Has to come before the file is created, as the stamp is taken from the clock at the
        // change.
        vela_hal_rtc_set_datetime(&t);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/stamped.txt", FSAM_WRITE, FSOM_CREATE_NEW);
        storage_file_write(file, "t", 1);
        storage_file_free(file);
        storage_common_timestamp(storage, "/ext", &ext_stamp);
        storage_common_timestamp(storage, "/bkp", &bkp_stamp);
    });
    EXPECT_GE(ext_stamp, 1904281689u);
    // The clock runs on while the file is created and written, so up to two seconds beyond the set
    // time are accepted.
    EXPECT_LE(ext_stamp, 1904281689u + 2);
    EXPECT_LT(bkp_stamp, 1904281689u);
    EXPECT_TRUE(r.body_returned);
}

} // namespace

namespace {

// The third argument decides whether the second path may also lie below the first. The table has
// pairs for both settings, and both are answered on a thread named "app" because the "/data/x"
// case needs that folder.
TEST(StoragePaths, EquivalentPathsIgnoreCaseTrailingSlashesAndAliases) {
    std::string image = prepared_card();
    struct Case {
        const char *a, *b;
        bool subdir, want;
    };
    // With subdir set, "/ext/a/b" lies below "/ext/a", but "/ext/ab" does not: after the shared
    // "/ext/a" a slash has to follow. The relation has a direction, so swapping the two paths
    // gives false. Two identical paths of no storage, "/extra" twice, are not equivalent either.
    const std::vector<Case> cases = {
        {"/ext/Dir/File", "/ext/dir/FILE", false, true},
        {"/ext/a", "/EXT/a", false, false}, // "/EXT" is no storage
        {"/ext/a/", "/ext/a", false, true},
        {"/ext/a", "/ext/a/b", true, true},
        {"/ext/a", "/ext/ab", true, false},
        {"/ext/a/b", "/ext/a", true, false},
        {"/ext/a", "/bkp/a", false, false},
        {"/data/x", "/ext/apps_data/app/x", false, true},
        {"/extra", "/extra", false, false},
    };
    std::vector<bool> got;
    run_on_card(image, [&](Storage* storage) {
        on_thread("app", [&] {
            for (const Case& c : cases)
                got.push_back(storage_common_equivalent_path(storage, c.a, c.b, c.subdir));
        });
    });
    // Checked before the loop, which uses the same index for both vectors.
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].want)
            << cases[i].a << " " << cases[i].b << " " << cases[i].subdir;
}

} // namespace

namespace {

// A card that stops answering in the middle of a file: the failed transfer is a disk error
// (FSE_INTERNAL); the driver then marks the card dead, the disk reports itself not initialised
// and every later request answers FSE_NOT_READY, while the volume's status stays OK.
TEST(StorageCard, ACardThatDiesGivesADiskErrorThenNotReady) {
    std::string image = make_card(300);
    std::string big = temp_path("big.bin");
    write_host_file(big, pattern_bytes(1 << 20));
    ASSERT_EQ(sdcard({"put", image, big, "/ext/big.bin"}), 0);
    size_t total = 0;
    FS_Error read_error = FSE_OK, stat_after = FSE_OK, status_after = FSE_INTERNAL;
    FS_Error open_after = FSE_OK;
    // Calls boot_storage directly because run_on_card passes on only the image and this boot needs
    // the fault option. The card has to last through start and mount and fail before the whole
    // file is read.
    auto r = boot_storage({image, {{"sd.fault.die_after", "300"}}}, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        std::vector<char> chunk(4096);
        for (;;) {
            size_t n = storage_file_read(file, chunk.data(), chunk.size());
            total += n;
            // A short read ends the loop for an error and for the end of the file alike. The file
            // is 256 chunks of 4096 bytes, so the later check that total is below 1 MiB tells the
            // two apart.
            if (n < chunk.size())
                break;
        }
        // Taken before anything else is asked, because only the request that hit the failure
        // carries the disk error; the stat and the open that follow get the other code.
        read_error = storage_file_get_error(file);
        storage_file_free(file);
        stat_after = storage_common_stat(storage, "/ext/big.bin", nullptr);
        file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        open_after = storage_file_get_error(file);
        storage_file_free(file);
        status_after = storage_sd_status(storage, "/ext");
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_LT(total, size_t(1) << 20);
    EXPECT_EQ(read_error, FSE_INTERNAL);
    EXPECT_EQ(stat_after, FSE_NOT_READY);
    EXPECT_EQ(open_after, FSE_NOT_READY);
    EXPECT_EQ(status_after, FSE_OK);
}

} // namespace
