// The client API over the service: transfers split into requests of at most 65535 bytes, a
// blocked open released by a close, the helpers made of several requests, and shutdown. The
// requests a call makes are seen where they enter the service's queue (the test executable
// wraps vela_message_queue_put).
#include "storage_harness.h"

#include <core/kernel.h>
#include <core/event_flag.h>
#include <core/record.h>
#include <power.h>
#include <storage_message.h>

#include <gtest/gtest.h>

using namespace storage_test;

// The linker's wrap option sends calls of vela_message_queue_put to the __wrap_ name and binds the
// __real_ name to the original function. Both need C linkage, because the linker matches the plain
// symbol names.
extern "C" VelaStatus
__real_vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout);

namespace {

// One request as it entered the service's queue. Commands other than file read and write are kept
// with a count of 0.
struct Seen {
    uint8_t command;
    uint32_t count; // bytes asked by a read or write request
};
// The queue being recorded. Null turns the recording off, while puts still go through.
VelaMessageQueue* g_storage_queue = nullptr;
// Requests in the order they were queued since the last watch().
std::vector<Seen> g_seen;

} // namespace

// Notes the request, then hands it to the real put with its arguments unchanged, so the service
// behaves as it would without the wrapper. The message is read before the real put because the
// service may start on it as soon as it is queued.
extern "C" VelaStatus
__wrap_vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout) {
    // Messages of other queues have other types, so the cast below holds just for the storage
    // queue. The first test keeps null from matching while recording is off.
    if (queue && queue == g_storage_queue) {
        const auto* m = static_cast<const StorageMessage*>(msg);
        uint32_t count = 0;
        if (m->command == StorageCommandFileRead)
            count = m->data->fread.bytes_to_read;
        if (m->command == StorageCommandFileWrite)
            count = m->data->fwrite.bytes_to_write;
        // Every command is recorded here; transfers() picks out the wanted kind later.
        g_seen.push_back({m->command, count});
    }
    return __real_vela_message_queue_put(queue, msg, timeout);
}

namespace {

// Byte counts of the recorded requests with this command, in queue order. An empty result means
// that no such request was sent.
std::vector<uint32_t> transfers(uint8_t command) {
    std::vector<uint32_t> out;
    for (const Seen& s : g_seen)
        if (s.command == command)
            out.push_back(s.count);
    return out;
}

// Starts a new recording. The queue comes from the service's handle, so this has to run inside the
// boot's body, once the handle exists.
void watch(Storage* storage) {
    g_storage_queue = storage->message_queue;
    g_seen.clear();
}

// 150000 bytes make two full requests and a rest: 2 * 65535 = 131070, and 150000 - 131070 = 18930.
TEST(StorageTransfer, LongReadsAndWritesAreSplitAt65535) {
    std::string image = make_card(300);
    const std::string bytes = pattern_bytes(150000, 3);
    std::vector<uint32_t> writes, reads_long, reads_past_end, reads_zero;
    // The starting values differ from the expected results, so a call that was not reached cannot
    // look like a pass. That is why the last two start at 1: a past-end read expects 100000 and an
    // empty read expects 0.
    size_t written = 0, read_all = 0, read_past = 1, read_zero = 1;
    std::string back(160000, '\0');
    auto r = boot_storage({image}, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        watch(storage);
        written = storage_file_write(file, bytes.data(), bytes.size());
        writes = transfers(StorageCommandFileWrite);

        // The write left the position at the end of the file; without going back to 0 the read
        // would find nothing.
        storage_file_seek(file, 0, true);
        watch(storage);
        read_all = storage_file_read(file, back.data(), 150000);
        reads_long = transfers(StorageCommandFileRead);

        // 100000 bytes left from 50000: the second request comes back short and ends the read
        storage_file_seek(file, 50000, true);
        watch(storage);
        // The first request brings 65535 bytes and leaves 34465 in the file. The second still asks
        // for 65535, since 74465 of the 140000 are wanted, and gets 34465. A third request, for
        // the remaining 8930, must not follow.
        read_past = storage_file_read(file, back.data(), 140000);
        reads_past_end = transfers(StorageCommandFileRead);

        watch(storage);
        // A read of zero bytes has to return without sending any read request.
        read_zero = storage_file_read(file, back.data(), 0);
        reads_zero = transfers(StorageCommandFileRead);
        // Recording stops before the free, whose close would otherwise be recorded too.
        g_storage_queue = nullptr;
        storage_file_free(file);
    });
    // Checked first, because the results below mean something only if the body ran to its end.
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(written, 150000u);
    EXPECT_EQ(writes, (std::vector<uint32_t>{65535, 65535, 18930}));
    EXPECT_EQ(read_all, 150000u);
    EXPECT_EQ(reads_long, (std::vector<uint32_t>{65535, 65535, 18930}));
    EXPECT_EQ(read_past, 100000u);
    EXPECT_EQ(reads_past_end, (std::vector<uint32_t>{65535, 65535}));
    EXPECT_EQ(read_zero, 0u);
    EXPECT_TRUE(reads_zero.empty());
    // and the bytes are the file's, checked on the card from outside the device
    std::string out = temp_path("big.bin");
    ASSERT_EQ(sdcard({"get", image, "/ext/big.bin", out}), 0);
    EXPECT_EQ(read_host_file(out), bytes);
}

// ---- a blocked read-write open ----

struct Waiter {
    Storage* storage;
    // Bit 1 is set once result and error are filled in, so whoever sees the bit can read both.
    VelaEventFlag* done;
    bool result = false;
    FS_Error error = FSE_INTERNAL;
};

// Thread body that sits inside the open until the path is free. The event flag is what tells the
// test whether the open has returned.
int32_t second_open(void* context) {
    auto* w = static_cast<Waiter*>(context);
    File* file = storage_file_alloc(w->storage);
    w->result = storage_file_open(file, "/ext/shared.bin", FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    // The error belongs to the file handle, so it is fetched before the handle is freed.
    w->error = storage_file_get_error(file);
    storage_file_free(file);
    vela_event_flag_set(w->done, 1);
    return 0;
}

// Keeps a file open for read and write, then tries the same path twice: a non-blocking open that
// must fail at once, and a blocking one on a second thread that must return after the first handle
// is closed.
TEST(StorageBlockingOpen, SecondReadWriteOpenWaitsForTheClose) {
    std::string image = make_card(300);
    uint32_t before_close = 0, after_close = 0, after_other_close = 0;
    Waiter w{};
    bool nonblocking = true;
    FS_Error nonblocking_error = FSE_OK;
    auto r = boot_storage({image}, [&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        storage_file_open(first, "/ext/shared.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        File* probe = storage_file_alloc(storage);
        // This runs on the thread that holds the first handle. Without the non-blocking flag it
        // would wait for a close that the same thread can no longer make. The cast is needed
        // because combining two enum values gives an integer in C++.
        nonblocking = storage_file_open(
            probe,
            "/ext/shared.bin",
            FSAM_READ_WRITE,
            (FS_OpenMode)(FSOM_OPEN_ALWAYS | FSOM_NONBLOCKING));
        nonblocking_error = storage_file_get_error(probe);
        storage_file_free(probe);

        w.storage = storage;
        w.done = vela_event_flag_alloc();
        // The thread gets a pointer to w, which lives in the test's frame; the join below ends the
        // thread before that frame goes away.
        VelaThread* t = vela_thread_alloc_ex("Second", 4096, second_open, &w);
        vela_thread_start(t);
        // Gives the second thread time to start and reach its open. The flag read next must still
        // be 0.
        vela_delay_ms(50);
        before_close = vela_event_flag_get(w.done);
        // a close of some other file wakes the waiter, which finds the path still taken
        File* other = storage_file_alloc(storage);
        storage_file_open(other, "/ext/other.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_free(other);
        vela_delay_ms(50);
        after_other_close = vela_event_flag_get(w.done);
        // Freeing the handle closes the file, which is the event the second thread waits for.
        storage_file_free(first);
        // The bit is left set on purpose: a wait that cleared it would make the read on the next
        // line return 0.
        vela_event_flag_wait(w.done, 1, VelaFlagNoClear, 1000);
        after_close = vela_event_flag_get(w.done);
        // The flag is freed after the join, since setting it is among the last things the thread
        // does.
        vela_thread_join(t);
        vela_thread_free(t);
        vela_event_flag_free(w.done);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(nonblocking);
    EXPECT_EQ(nonblocking_error, FSE_ALREADY_OPEN);
    EXPECT_EQ(before_close, 0u);
    EXPECT_EQ(after_other_close, 0u);
    EXPECT_EQ(after_close, 1u);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.error, FSE_OK);
}

// ---- helpers made of several requests ----

TEST(StorageHelpers, MkpathMkdirExistsAndNextFilename) {
    std::string image = make_card(300);
    FS_Error a = FSE_INTERNAL, ab = FSE_INTERNAL, abc = FSE_INTERNAL;
    bool mkpath = false, mkdir_again = false, exists_file = false, exists_dir = true;
    bool mkpath_bad = true;
    std::string none, after_two, short_limit, no_extension;
    auto r = boot_storage({image}, [&](Storage* storage) {
        // None of the three folders exists yet, so one call has to create a, b and c in turn. The
        // stats that follow look at each level, with a null info because just the status matters.
        mkpath = storage_simply_mkpath(storage, "/ext/a/b/c");
        a = storage_common_stat(storage, "/ext/a", nullptr);
        ab = storage_common_stat(storage, "/ext/a/b", nullptr);
        abc = storage_common_stat(storage, "/ext/a/b/c", nullptr);
        // Making a folder that already exists counts as success.
        mkdir_again = storage_simply_mkdir(storage, "/ext/a/b");
        // No storage is found under /nowhere, so the path cannot be made.
        mkpath_bad = storage_simply_mkpath(storage, "/nowhere/x");

        storage_simply_mkdir(storage, "/ext/log");
        VelaString* next = vela_string_alloc();
        storage_get_next_filename(storage, "/ext/log", "log", ".txt", next, 10);
        // Copied into a std::string at once, because the calls below write their result into the
        // same VelaString.
        none = vela_string_get_cstr(next);
        for (const char* path : {"/ext/log/log.txt", "/ext/log/log1.txt"}) {
            File* f = storage_file_alloc(storage);
            storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_NEW);
            storage_file_free(f);
        }
        // With log.txt and log1.txt present, the first free name is log2. The result carries no
        // extension.
        storage_get_next_filename(storage, "/ext/log", "log", ".txt", next, 10);
        after_two = vela_string_get_cstr(next);
        // The last argument limits the name's length. log2 has 4 characters and the limit is 3, so
        // the plain name comes back even though log.txt is taken.
        storage_get_next_filename(storage, "/ext/log", "log", ".txt", next, 3);
        short_limit = vela_string_get_cstr(next);
        storage_get_next_filename(storage, "/ext/log", "log", "", next, 10);
        no_extension = vela_string_get_cstr(next);
        vela_string_free(next);
        exists_file = storage_file_exists(storage, "/ext/log/log1.txt");
        // A folder does not count as an existing file, hence the expected false.
        exists_dir = storage_file_exists(storage, "/ext/log");
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(mkpath);
    EXPECT_EQ(a, FSE_OK);
    EXPECT_EQ(ab, FSE_OK);
    EXPECT_EQ(abc, FSE_OK);
    EXPECT_TRUE(mkdir_again);
    EXPECT_FALSE(mkpath_bad);
    EXPECT_EQ(none, "log");
    EXPECT_EQ(after_two, "log2");
    EXPECT_EQ(short_limit, "log");
    EXPECT_EQ(no_extension, "log"); // "/ext/log/log" does not exist (the folder is /ext/log)
    EXPECT_TRUE(exists_file);
    EXPECT_FALSE(exists_dir);
}

// ---- shutdown ----

struct Blocked {
    Storage* storage;
    VelaEventFlag* done;
};

// Sends one request after the shutdown. The flag is set only if the stat returns, so a flag still
// at 0 shows that the service gave no answer.
int32_t late_request(void* context) {
    auto* b = static_cast<Blocked*>(context);
    storage_common_stat(b->storage, "/ext/unsynced.bin", nullptr);
    vela_event_flag_set(b->done, 1);
    return 0;
}

TEST(StorageShutdown, PowerShutdownSyncsWritersAndStopsServing) {
    std::string image = make_card(300);
    const std::string bytes = pattern_bytes(20000, 9);
    size_t written = 0;
    // Starts at 1 so that the expected 0 must come from the flag.
    uint32_t late_done = 1;
    auto r = boot_storage({image}, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/unsynced.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        written = storage_file_write(file, bytes.data(), bytes.size());
        // never closed: the shutdown's sync is what puts the size on the card
        Power* power = static_cast<Power*>(vela_record_open(RECORD_POWER));
        PowerEvent event{PowerEventShutdown};
        vela_pubsub_publish(power_get_pubsub(power), &event);
        vela_record_close(RECORD_POWER);

        // Static because the late thread is expected to stay blocked in its request after this
        // body has returned, still holding the pointer. For the same reason the thread is not
        // joined: the join would wait for it without end.
        static Blocked b;
        b.storage = storage;
        b.done = vela_event_flag_alloc();
        VelaThread* t = vela_thread_alloc_ex("Late", 4096, late_request, &b);
        vela_thread_start(t);
        vela_delay_ms(500);
        late_done = vela_event_flag_get(b.done);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(written, bytes.size());
    EXPECT_TRUE(has_message(r.log, "Storage shutdown done")) << r.log;
    EXPECT_EQ(late_done, 0u);
    std::string out = temp_path("unsynced.bin");
    ASSERT_EQ(sdcard({"get", image, "/ext/unsynced.bin", out}), 0);
    EXPECT_EQ(read_host_file(out), bytes);
}

// The status request after the two events doubles as the check that the service still runs: a
// stopped service would leave it waiting, as in the test above.
TEST(StorageShutdown, OtherPowerEventsAreIgnored) {
    std::string image = make_card(300);
    FS_Error after = FSE_INTERNAL;
    auto r = boot_storage({image}, [&](Storage* storage) {
        Power* power = static_cast<Power*>(vela_record_open(RECORD_POWER));
        for (PowerEventType type :
             {PowerEventBatteryLowStart, PowerEventUsbConnectionStateUpdate}) {
            PowerEvent event{type};
            vela_pubsub_publish(power_get_pubsub(power), &event);
        }
        vela_record_close(RECORD_POWER);
        after = storage_sd_status(storage, "/ext");
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(after, FSE_OK);
    EXPECT_FALSE(has_message(r.log, "Storage shutdown done"));
}

} // namespace
