// The storage service's rules on a mounted card: open sharing and conflicts, removal of open
// paths, path names of neither storage, the application aliases with their folders, close
// events, read-only refusals, and the backend's answers the client sees.
#include "storage_harness.h"

#include <core/pubsub.h>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A mounted card with /ext/f.txt (100 bytes) and the folder /ext/d.
std::string prepared_card() {
    std::string image = make_card(300);
    std::string f = temp_path("f.txt"), d = temp_path("d");
    write_host_file(f, pattern_bytes(100));
    EXPECT_EQ(run({"mkdir", "-p", d}), 0);
    write_host_file(d + "/inner.txt", "x");
    EXPECT_EQ(sdcard({"put", image, f, "/ext/f.txt"}), 0);
    EXPECT_EQ(sdcard({"put", image, d, "/ext/d"}), 0);
    return image;
}

vela_test::Result run_on_card(const std::string& image, std::function<void(Storage*)> body) {
    auto r = boot_storage({image}, std::move(body));
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return r;
}

// ---- conflicts: a first open held, a second non-blocking open of the same path ----

enum class Hold { Read, Write, ReadWrite, Dir };
struct ConflictCase {
    const char* name;
    Hold first;
    const char* path;
    FS_AccessMode second;
    bool second_opens;
};
void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}
class StorageConflict : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(StorageConflict, SecondOpenOfTheSamePath) {
    const ConflictCase& c = GetParam();
    std::string image = prepared_card();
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
        second_ok = storage_file_open(
            second, c.path, c.second, (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        second_error = storage_file_get_error(second);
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

TEST(StorageConflictOther, WriteOpenLeavesOtherPathsFree) {
    std::string image = prepared_card();
    bool a = false, b = false;
    run_on_card(image, [&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        File* second = storage_file_alloc(storage);
        a = storage_file_open(first, "/ext/f.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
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
        gone = storage_common_stat(storage, "/ext/f.txt", nullptr);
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
        FS_Error got, want;
    };
    std::vector<Answer> answers;
    run_on_card(image, [&](Storage* storage) {
        answers.push_back({"sd_status /ext", storage_sd_status(storage, "/ext"), FSE_OK});
        answers.push_back({"sd_status /bkp", storage_sd_status(storage, "/bkp"), FSE_OK});
        answers.push_back({"sd_status /bkp/", storage_sd_status(storage, "/bkp/"), FSE_OK});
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
    ASSERT_EQ(sdcard({"put", image, temp_path("assets"), "/ext/apps_assets"}), 0);

    FS_Error stat_before = FSE_OK, apps_data_after_stat = FSE_OK,
             apps_data_after_open = FSE_INTERNAL;
    FS_Error asset_stat = FSE_INTERNAL, mkdir_other = FSE_INTERNAL, other_folder = FSE_INTERNAL;
    bool opened = false;
    FileInfo cfg{};
    std::vector<std::pair<std::string, std::string>> resolved;
    run_on_card(image, [&](Storage* storage) {
        on_thread("app", [&] {
            stat_before = storage_common_stat(storage, "/data/cfg", nullptr);
            // a stat creates nothing
            apps_data_after_stat = storage_common_stat(storage, "/ext/apps_data", nullptr);
            File* file = storage_file_alloc(storage);
            opened = storage_file_open(file, "/data/cfg", FSAM_WRITE, FSOM_CREATE_NEW);
            storage_file_write(file, "12345", 5);
            storage_file_free(file);
            apps_data_after_open = storage_common_stat(storage, "/ext/apps_data/app/cfg", &cfg);
            asset_stat = storage_common_stat(storage, "/assets/icon.bin", nullptr);
            for (const char* path :
                 {"/data/cfg", "/data", "/database", "/assets/img", "/ext/x", "/bkp/data"}) {
                VelaString* s = vela_string_alloc_set_str(path);
                storage_common_resolve_path_and_ensure_app_directory(storage, s);
                resolved.push_back({path, vela_string_get_cstr(s)});
                vela_string_free(s);
            }
        });
        on_thread("other", [&] {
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
    std::vector<std::pair<std::string, std::string>> want = {
        {"/data/cfg", "/ext/apps_data/app/cfg"},
        {"/data", "/ext/apps_data/app"},
        {"/database", "/ext/apps_data/appbase"}, // a plain prefix test
        {"/assets/img", "/ext/apps_assets/app/img"},
        {"/ext/x", "/ext/x"},
        {"/bkp/data", "/bkp/data"}};
    EXPECT_EQ(resolved, want);
    std::string listing;
    EXPECT_EQ(sdcard({"ls", image, "/ext/apps_data/app"}, &listing), 0);
    EXPECT_EQ(listing, "5 cfg\n");
}

// ---- close events ----

struct CloseCount {
    int file = 0, dir = 0, other = 0;
};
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
        CloseCount count;
        VelaPubSubSubscription* sub =
            vela_pubsub_subscribe(storage_get_pubsub(storage), count_close, &count);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_close(file);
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
        end_error = storage_file_get_error(dir);
        last_read = storage_dir_read(dir, nullptr, nullptr, 0);
        storage_dir_rewind(dir);
        storage_dir_read(dir, nullptr, name, 3); // cut to 3 bytes with the terminator
        names.push_back(std::string("cut:") + name);
        storage_file_free(dir);

        storage_common_timestamp(storage, "/ext", &stamp_before);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        storage_file_seek(file, 100, true);
        after_seek = storage_file_tell(file);
        eof_end = storage_file_eof(file);
        storage_file_seek(file, 40, true);
        eof_mid = storage_file_eof(file);
        storage_file_seek(file, 10, false);
        after_relative = storage_file_tell(file);
        storage_file_truncate(file);
        truncated = storage_file_size(file);
        storage_file_seek(file, 0, true);
        char buf[100];
        storage_file_read(file, buf, sizeof(buf));
        tell_end = storage_file_tell(file);
        storage_file_free(file);
        storage_common_timestamp(storage, "/ext", &stamp_after);
    });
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
    // 44 MiB partition: kb_total a little below 45056
    EXPECT_LE(info.kb_total, 45056u);
    EXPECT_GE(info.kb_total, 40000u);
}

} // namespace
