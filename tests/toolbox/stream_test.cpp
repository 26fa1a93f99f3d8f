// Streams over storage files on the simulated device: lines, searches, seeks, the buffered
// stream's cache rules, delete-and-insert through the scratch file, and copy.
#include "../storage/storage_harness.h"

#include <buffered_file_stream.h>
#include <file_stream.h>
#include <stream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Requests that reach the storage client, counted from the test's own calls.
unsigned g_seeks = 0, g_reads = 0;

} // namespace

// These names follow the linker's --wrap convention: calls to storage_file_seek and
// storage_file_read from other objects land in the __wrap_ functions, and __real_ reaches the
// originals. C linkage keeps the names unmangled, and they stand outside the unnamed namespace so
// that the linker can match them.
extern "C" bool __real_storage_file_seek(File* file, uint32_t offset, bool from_start);
extern "C" size_t __real_storage_file_read(File* file, void* buff, size_t bytes_to_read);
// The count goes up before the call is forwarded, so a seek that fails is counted as well.
extern "C" bool __wrap_storage_file_seek(File* file, uint32_t offset, bool from_start) {
    g_seeks++;
    return __real_storage_file_seek(file, offset, from_start);
}
extern "C" size_t __wrap_storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    g_reads++;
    return __real_storage_file_read(file, buff, bytes_to_read);
}

namespace {

using Kind = Stream* (*)(Storage*);

// Each kind of stream has its own open function, so `buffered` must agree with the alloc function
// that made the stream.
bool open_stream(Stream* s, const char* path, FS_AccessMode a, FS_OpenMode m, bool buffered) {
    return buffered ? buffered_file_stream_open(s, path, a, m) : file_stream_open(s, path, a, m);
}

// Writes a file through a plain file stream.
void put(Storage* storage, const char* path, const std::string& bytes) {
    Stream* s = file_stream_alloc(storage);
    // A failed ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_TRUE(file_stream_open(s, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(
        stream_write(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        bytes.size());
    file_stream_close(s);
    stream_free(s);
}

// Reads through a plain file stream, so it shows what is really in the file and not what a
// buffered stream holds. A file that cannot be opened gives the same empty string as an empty
// file.
std::string get(Storage* storage, const char* path) {
    Stream* s = file_stream_alloc(storage);
    std::string out;
    if (file_stream_open(s, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        out.resize(stream_size(s));
        // The second resize cuts the string to the bytes actually read, so a short read does not
        // leave zero bytes at the end.
        out.resize(stream_read(s, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    }
    file_stream_close(s);
    stream_free(s);
    return out;
}

// Makes a card image for each call, so one test does not see another's files. Bodies hand their
// results out through captured references, and the tests check them after the boot ends.
vela_test::Result with_storage(std::function<void(Storage*)> body) {
    storage_test::BootSpec spec;
    spec.image = storage_test::make_card();
    return storage_test::boot_storage(spec, body);
}

// The parameter is true for the buffered stream and false for the plain one; both must pass the
// same expectations.
class StreamKinds : public ::testing::TestWithParam<bool> {};

TEST_P(StreamKinds, LinesKeepLfDropCrAndEndWithFalse) {
    const bool buffered = GetParam();
    std::string long_line(1500, 'x'); // crosses the 1024-byte cache
    std::vector<std::string> lines;
    std::vector<bool> results;
    auto r = with_storage([&](Storage* storage) {
        // The carriage returns stand both before a line feed and inside a word, so "mid\rdle" has
        // to come back as "middle". The last line has no line feed at all.
        put(storage, "/ext/lines.txt", "a\r\nb\nmid\rdle\n" + long_line + "\n\nlast");
        Stream* s = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
        ASSERT_TRUE(open_stream(s, "/ext/lines.txt", FSAM_READ, FSOM_OPEN_EXISTING, buffered));
        VelaString* line = vela_string_alloc();
        // Seven reads for six lines: "last" still counts as a line without its line feed, and only
        // the seventh read returns false, with the string emptied.
        for (int i = 0; i < 7; i++) {
            results.push_back(stream_read_line(s, line));
            lines.push_back(vela_string_get_cstr(line));
        }
        vela_string_free(line);
        stream_free(s);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"a\n", "b\n", "middle\n", long_line + "\n", "\n", "last", ""}));
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, true, false}));
}

TEST_P(StreamKinds, SearchesAndSeeks) {
    const bool buffered = GetParam();
    // 'a' at 0, 40 and 100; 'q' nowhere
    std::string text(120, '.');
    text[0] = text[40] = text[100] = 'a';
    struct Step {
        bool result;
        size_t position;
    };
    std::vector<Step> steps;
    auto r = with_storage([&](Storage* storage) {
        put(storage, "/ext/s.txt", text);
        Stream* s = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
        ASSERT_TRUE(open_stream(s, "/ext/s.txt", FSAM_READ, FSOM_OPEN_EXISTING, buffered));
        // The seek or search runs as the argument, so stream_tell here already sees its effect.
        // Steps build on each other: each one starts at the position the previous one left, so
        // inserting or moving a step changes the expectations after it.
        auto step = [&](bool result) { steps.push_back({result, stream_tell(s)}); };
        // A match at the current position does not count, which is why a search from 0 finds 40.
        // Repeated searches therefore advance instead of sticking to one match.
        step(stream_seek_to_char(s, 'a', StreamDirectionForward));  // from 0, which holds 'a'
        step(stream_seek_to_char(s, 'a', StreamDirectionForward));  // from 40
        step(stream_seek_to_char(s, 'a', StreamDirectionForward));  // none after 100
        step(stream_seek_to_char(s, 'a', StreamDirectionBackward)); // from 100: 40
        step(stream_seek_to_char(s, 'q', StreamDirectionBackward)); // none: stays
        step(stream_seek_to_char(s, 'a', StreamDirectionBackward)); // 0
        step(stream_seek_to_char(s, 'a', StreamDirectionBackward)); // from 0: fails
        step(stream_seek_to_char(s, 'a', StreamDirection(7)));      // no such direction
        step(stream_seek(s, -5, StreamOffsetFromCurrent));          // negative: 0, false
        step(stream_seek(s, 121, StreamOffsetFromStart));           // past the end: end, false
        step(stream_seek(s, 120, StreamOffsetFromStart));           // exactly the end
        // 120 - 20 = 100.
        step(stream_seek(s, -20, StreamOffsetFromEnd));
        step(stream_seek(s, 7, StreamOffset(9))); // no such type: 0, false
        stream_free(s);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // Row i belongs to step i. A failed search keeps the position, while a failed seek moves to
    // the nearest end: -5 from the current position goes to 0, and 121 goes to 120.
    const std::vector<std::pair<bool, size_t>> expected = {
        {true, 40},
        {true, 100},
        {false, 100},
        {true, 40},
        {false, 40},
        {true, 0},
        {false, 0},
        {false, 0},
        {false, 0},
        {false, 120},
        {true, 120},
        {true, 100},
        {false, 0}};
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].result, expected[i].first) << "step " << i;
        EXPECT_EQ(steps[i].position, expected[i].second) << "step " << i;
    }
}

TEST_P(StreamKinds, DeleteAndInsertLeavesNoScratchFile) {
    const bool buffered = GetParam();
    struct Out {
        bool ok;
        size_t position;
        std::string content;
    };
    std::vector<Out> outs;
    // Starts as true so that a body that ends before the stat calls cannot pass the final check.
    bool scratch_left = true;
    auto r = with_storage([&](Storage* storage) {
        put(storage, "/ext/d.txt", "hello cruel world");
        Stream* s = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
        ASSERT_TRUE(open_stream(s, "/ext/d.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING, buffered));
        // Captures nothing, so that it converts to the plain function pointer of the callback; the
        // text arrives through the context instead.
        auto insert = [](Stream* to, const void* ctx) {
            const char* t = static_cast<const char*>(ctx);
            return stream_write(to, reinterpret_cast<const uint8_t*>(t), strlen(t)) == strlen(t);
        };
        auto fail = [](Stream*, const void*) { return false; };
        // Reading the content back moves the position, so it is saved first and restored
        // afterwards. The next deletion starts from that position.
        auto record = [&](bool ok) {
            size_t position = stream_tell(s);
            size_t size = stream_size(s);
            std::string content(size, '\0');
            stream_rewind(s);
            stream_read(s, reinterpret_cast<uint8_t*>(content.data()), size);
            stream_seek(s, int32_t(position), StreamOffsetFromStart);
            outs.push_back({ok, position, content});
        };
        stream_seek(s, 6, StreamOffsetFromStart);
        // Removes "cruel " at 6 and puts the 5 bytes of "kind " there, which leaves the position
        // behind the insertion: 6 + 5 = 11.
        record(stream_delete_and_insert(s, 6, insert, "kind "));
        // From 11 only the 5 bytes of "world" remain, so the deletion stops at the end of the file
        // and "!" becomes the last byte, with the position at 12.
        record(stream_delete_and_insert(s, 100, insert, "!")); // more than remains
        stream_seek(s, 0, StreamOffsetFromStart);
        // Without a callback nothing is inserted: the 6 bytes of "hello " go and the position
        // stays at 0.
        record(stream_delete_and_insert(s, 6, nullptr, nullptr)); // delete only
        record(stream_delete_and_insert(s, 2, fail, nullptr));    // the callback fails
        stream_free(s);
        // Looks for both names after the stream is freed, so a scratch file left by any of the
        // four calls, the failed one included, is noticed.
        scratch_left = storage_common_stat(storage, "/ext/.scratch.pad", nullptr) == FSE_OK ||
                       storage_common_stat(storage, "/ext/.scratch1.pad", nullptr) == FSE_OK;
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(outs.size(), 4u);
    EXPECT_TRUE(outs[0].ok);
    EXPECT_EQ(outs[0].content, "hello kind world");
    EXPECT_EQ(outs[0].position, 11u);
    EXPECT_TRUE(outs[1].ok);
    EXPECT_EQ(outs[1].content, "hello kind !");
    EXPECT_EQ(outs[1].position, 12u);
    EXPECT_TRUE(outs[2].ok);
    EXPECT_EQ(outs[2].content, "kind !");
    EXPECT_EQ(outs[2].position, 0u);
    EXPECT_FALSE(outs[3].ok);
    EXPECT_EQ(outs[3].content, "kind !") << "the failure came before the copy back";
    EXPECT_FALSE(scratch_left);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamKinds, ::testing::Values(false, true), [](const auto& info) {
        return info.param ? "buffered" : "file";
    });

TEST(BufferedStream, SeekWithinTheCacheDoesNotTouchTheFile) {
    // Both counts start at a value the checks reject, so a body that stops early fails the test
    // instead of looking like zero requests.
    unsigned seeks = 99, reads = 99;
    size_t tell_after = 0;
    std::string got;
    auto r = with_storage([&](Storage* storage) {
        std::string text;
        for (int i = 0; i < 300; i++)
            text += char('A' + i % 26);
        put(storage, "/ext/c.txt", text);
        Stream* s = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(s, "/ext/c.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        uint8_t buf[10];
        stream_read(s, buf, 10); // fills the cache with all 300 bytes
        // Reset only after the read that filled the cache, so that just the two seeks and the
        // 3-byte read below are counted.
        g_seeks = g_reads = 0;
        // From 10, forward 50 to 60 and back 30 to 30: both targets lie within the cached 300
        // bytes.
        bool ok = stream_seek(s, 50, StreamOffsetFromCurrent) &&
                  stream_seek(s, -30, StreamOffsetFromCurrent);
        tell_after = stream_tell(s);
        stream_read(s, buf, 3);
        // A refused seek would also leave the counter at zero, so the counter is used only when
        // both seeks succeeded.
        seeks = ok ? g_seeks : 99;
        reads = g_reads;
        got.assign(reinterpret_cast<char*>(buf), 3);
        stream_free(s);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(seeks, 0u);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(tell_after, 30u);
    EXPECT_EQ(got, "EFG"); // bytes 30..32: 'A' + 30 % 26
}

TEST(BufferedStream, ReadAfterWriteCommitsTheWrittenBytes) {
    std::string read_back, file_after, sized;
    size_t size_while_pending = 0;
    auto r = with_storage([&](Storage* storage) {
        put(storage, "/ext/w.txt", "0123456789");
        Stream* s = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(
            buffered_file_stream_open(s, "/ext/w.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        stream_write(s, reinterpret_cast<const uint8_t*>("ab"), 2);
        uint8_t buf[3];
        // The read runs while the arguments are evaluated, before assign copies from `buf`. Two
        // bytes were written at the start, so it continues at offset 2 and must return the file's
        // own "234".
        read_back.assign(reinterpret_cast<char*>(buf), stream_read(s, buf, 3));
        stream_seek(s, 0, StreamOffsetFromEnd);
        stream_write(s, reinterpret_cast<const uint8_t*>("XYZ"), 3); // past the file's end
        // Asked before the close, while the last write may still be in the cache: the size has to
        // include it, 10 + 3 = 13.
        size_while_pending = stream_size(s);
        // The close must succeed before the file is read back through a separate plain stream, as
        // that is what shows the pending bytes reached the file.
        ASSERT_TRUE(buffered_file_stream_close(s));
        stream_free(s);
        file_after = get(storage, "/ext/w.txt");
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(read_back, "234");
    EXPECT_EQ(size_while_pending, 13u);
    EXPECT_EQ(file_after, "ab23456789XYZ");
}

TEST(StreamCopy, WholePiecesAreCounted) {
    size_t all = 0, short_source = 0;
    std::string copied, partial;
    auto r = with_storage([&](Storage* storage) {
        std::string big = storage_test::pattern_bytes(1300, 3);
        put(storage, "/ext/big", big);
        put(storage, "/ext/small", big.substr(0, 700));
        Stream* from = file_stream_alloc(storage);
        Stream* to = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(from, "/ext/big", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(buffered_file_stream_open(to, "/ext/copy", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // 1300 bytes go as 512 + 512 + 276. The last piece is asked for as 276 and arrives
        // complete, so all of it counts.
        all = stream_copy(from, to, 1300);
        buffered_file_stream_close(to);
        file_stream_close(from);
        ASSERT_TRUE(file_stream_open(from, "/ext/small", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(buffered_file_stream_open(to, "/ext/part", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The source holds 700 bytes: 512, then 188 where 512 were asked for. The result is
        // therefore 512 although the target grows to 700, so a caller cannot take the return value
        // as the number of bytes written.
        short_source = stream_copy(from, to, 1300);
        buffered_file_stream_close(to);
        stream_free(from);
        stream_free(to);
        copied = get(storage, "/ext/copy");
        partial = get(storage, "/ext/part");
        EXPECT_EQ(copied, big);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(all, 1300u);
    EXPECT_EQ(short_source, 512u) << "the short second piece is written but not counted";
    EXPECT_EQ(partial.size(), 700u);
}

// A card that stops answering part way through a file: the backward search, which seeks for each
// window, fails instead of crashing.
TEST(BufferedStream, BackwardSearchOnACardThatDiedFails) {
    const std::string image = storage_test::make_card();
    const std::string big = storage_test::temp_path("big.bin");
    storage_test::write_host_file(big, std::string(1 << 20, '\n'));
    ASSERT_EQ(storage_test::sdcard({"put", image, big, "/ext/big.bin"}), 0);
    size_t read = 0, before = 0;
    // Starts as true, so only a search that really returned false satisfies the check.
    bool found = true;
    storage_test::BootSpec spec;
    spec.image = image;
    spec.settings = {{"sd.fault.die_after", "300"}};
    auto r = storage_test::boot_storage(spec, [&](Storage* storage) {
        Stream* s = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(s, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<uint8_t> chunk(4096);
        // Stops at the first short read and adds up full chunks only. A card that stayed alive
        // would give 256 full chunks, exactly 1 << 20, which the assertion on `read` below
        // rejects.
        for (size_t n; (n = stream_read(s, chunk.data(), chunk.size())) == chunk.size();)
            read += n;
        // A backward search from 0 fails on a healthy card too, so the result says something about
        // the dead card only if this is above 0.
        before = stream_tell(s);
        found = stream_seek_to_char(s, '\n', StreamDirectionBackward);
        stream_free(s);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(vela_test::crash_of(r.log).found);
    ASSERT_LT(read, size_t(1) << 20) << "the card was to die before the end of the file";
    ASSERT_GT(before, 0u);
    EXPECT_FALSE(found) << "every byte is a line feed: only the dead card can fail the search";
}

TEST(StreamKindChecks, ABufferedStreamGivenToTheFileStreamCloseIsAFailedCheck) {
    // The body is expected to stop inside the close, so its return is not asserted. The two kinds
    // of stream are told apart by their vtable pointer, which is what the failed check names.
    auto r = with_storage([&](Storage* storage) {
        Stream* s = buffered_file_stream_alloc(storage);
        file_stream_close(s);
    });
    EXPECT_TRUE(vela_test::crashed_with(
        r, "vela_check failed", "Test", "vela_check(stream->vtable == &file_stream_vtable)"));
}

} // namespace
