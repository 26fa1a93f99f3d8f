// Tar extraction onto the simulated device's SD card: archives made by GNU tar (ustar, GNU, pax,
// v7; plain and gzip'd) and by hsds_pack are put on a card image, unpacked by the device into a
// folder, and the folder is copied back and compared with the source tree byte for byte. Bad
// archives end with false and their log line, and leave nothing outside the destination.
#include "tar_device.h"

#include <hsds_encoder.h>
#include <microtar.h>
#include <tar_archive.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tar_fixture::Bytes;

namespace {

using namespace tar_device;

// One row of the format table. `name` becomes the test's suffix, `format` goes to GNU tar
// unchanged, and `mode` is what the device is told to open with, so the same archive kind can be
// tried by detection and by an explicit mode.
struct Case {
    const char* name;
    const char* format;
    const char* packing; // "", "gzip", "hs"
    bool long_names, ustar_only;
    TarOpenMode mode;
    bool dot_prefix = false; // members named "./NAME"
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// Case. Without it a failing test would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TarExtract : public ::testing::TestWithParam<Case> {};

// md5sum (coreutils) of a host file: 32 hexadecimal digits.
std::string md5sum(const std::string& path) {
    // The line has to be read before pclose, which also yields the exit status. If popen fails,
    // `line` stays all zeros and the function returns an empty string, so the caller's comparison
    // fails too. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
    char line[256] = {};
    const bool got = p && fgets(line, sizeof line, p);
    const int status = p ? pclose(p) : -1;
    EXPECT_TRUE(got && status == 0) << "md5sum (coreutils) of " << path;
    return std::string(line).substr(0, 32);
}

TEST_P(TarExtract, LandsByteForByte) {
    const Case c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, c.long_names, c.ustar_only);
    // A std::string, so that the == tests below compare characters and not pointers.
    std::string packing = c.packing;
    Bytes archive = tar_fixture::gnu_tar(
        tree, c.format, dir.path + "/a.tar", packing == "gzip" ? "gzip" : "", c.dot_prefix);
    ASSERT_FALSE(archive.empty());
    // Heatshrink packing happens here on the host: gnu_tar knows only gzip, so for "hs" it was
    // asked for a plain tar, which is now wrapped.
    if (packing == "hs")
        archive = hsds::encode_archive(archive, 12, 6);
    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Job job;
    job.mode = c.mode;
    Outcome run = unpack_on_device(image, job);
    // This comes before the other checks and stops the test, since the fields of `run` describe an
    // unpacking only if the body ran to its end.
    ASSERT_TRUE(run.boot.body_returned) << run.boot.boot.message << run.boot.log;
    EXPECT_TRUE(run.opened) << run.boot.log;
    EXPECT_TRUE(run.unpacked) << run.boot.log;
    EXPECT_TRUE(storage_test::has_message(run.boot.log, "Restoring '/ext/out'")) << run.boot.log;
    std::string link = c.dot_prefix ? "./link" : "link";
    // The tree holds a symbolic link, which the device logs and passes over without failing the
    // run. The message quotes the name as stored in the archive, hence the "./" for dot-prefixed
    // members.
    EXPECT_TRUE(
        storage_test::has_message(run.boot.log, "not extracting unsupported type \"" + link + "\""))
        << run.boot.log;
    // GNU and v7 headers lack the POSIX magic: read as plain tar after the warning
    bool plain_without_magic = packing.empty() && c.mode == TarOpenModeReadAuto &&
                               std::string(c.format) != "ustar" && std::string(c.format) != "pax";
    // Comparing two booleans checks both directions: the warning must appear for "gnu" opened in
    // auto mode, and must be absent for "pax" (opened with an explicit mode) and for "gnu_gzip" (a
    // packed archive).
    EXPECT_EQ(
        storage_test::has_message(run.boot.log, "File format cannot be recognized, assuming TAR"),
        plain_without_magic)
        << run.boot.log;
    // progress counts the archive file, compressed or not
    EXPECT_FALSE(run.progress_closed);
    EXPECT_EQ(run.before[0], packing == "hs" ? 7 : 0) << "after the heatshrink header";
    EXPECT_EQ(run.before[1], int32_t(archive.size()));
    EXPECT_GT(run.after[0], run.before[0]);
    // Only an upper bound: padding that GNU tar puts after the end records need not have been read
    // for the run to succeed.
    EXPECT_LE(run.after[0], int32_t(archive.size()));
    EXPECT_EQ(run.after[1], int32_t(archive.size()));
    // each file's size and MD5 as it was written, against md5sum of the tree's file
    EXPECT_FALSE(run.written.empty());
    // `written` maps a name to the size and MD5 seen while writing. This is separate from the
    // comparison below, which reads the files back from the card. The emptiness check above is
    // needed because a loop over an empty map would pass.
    for (const auto& [name, w] : run.written) {
        const std::string host = tree.root + "/" + name;
        EXPECT_EQ(w.first, fs::file_size(host)) << name;
        EXPECT_EQ(w.second, md5sum(host)) << name;
    }
    std::string got = fetch(image, "/ext/out", dir.path);
    ASSERT_FALSE(got.empty());
    expect_extracted(host_entries(got), tree);
}

// Each explicit mode is used once (plain for "pax", gzip for "gnu_gzip", heatshrink for
// "ustar_heatshrink"); the other rows rely on detection. The v7 rows have no long names because
// that header has just a 100-byte name field and no prefix. Row names must be unique and made of
// letters, digits and underscores, as gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    TarExtract,
    ::testing::Values(
        Case{"ustar", "ustar", "", true, true, TarOpenModeReadAuto},
        Case{"gnu", "gnu", "", true, false, TarOpenModeReadAuto},
        Case{"pax", "pax", "", true, false, TarOpenModeRead},
        Case{"v7", "v7", "", false, false, TarOpenModeReadAuto},
        Case{"ustar_gzip", "ustar", "gzip", true, true, TarOpenModeReadAuto},
        Case{"gnu_gzip", "gnu", "gzip", true, false, TarOpenModeReadGzip},
        Case{"v7_gzip", "v7", "gzip", false, false, TarOpenModeReadAuto},
        Case{"gnu_heatshrink", "gnu", "hs", true, false, TarOpenModeReadAuto},
        Case{"ustar_heatshrink", "ustar", "hs", true, true, TarOpenModeReadHeatshrink},
        Case{"gnu_dot_slash_names", "gnu", "", false, false, TarOpenModeReadAuto, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TarExtractFilter, RejectedEntriesAreSkippedAndTheCallbackSeesDirectories) {
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, false, false);
    Bytes archive = tar_fixture::gnu_tar(tree, "gnu", dir.path + "/a.tar");
    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Job job;
    job.filter_r512 = true;
    Outcome run = unpack_on_device(image, job);
    ASSERT_TRUE(run.boot.body_returned) << run.boot.log;
    // A rejected entry is not an error, so the run still reports success.
    EXPECT_TRUE(run.unpacked) << run.boot.log;
    EXPECT_TRUE(storage_test::has_message(run.boot.log, "filter: skipping entry \"r512\""));
    EXPECT_TRUE(
        storage_test::has_message(run.boot.log, "filter: skipping entry \"sub/notes.txt\""));
    std::vector<std::string> dirs;
    for (const auto& n : run.filtered)
        if (n.rfind("d:", 0) == 0)
            dirs.push_back(n);
    // The comparison is exact and ordered, so a directory reported twice, late or not at all
    // fails. The names keep the trailing "/" of the archive, unlike those of Tree::entries().
    EXPECT_EQ(dirs, (std::vector<std::string>{"d:sub/", "d:sub/deep/", "d:sub/empty_dir/"}));
    std::string got = fetch(image, "/ext/out", dir.path);
    ASSERT_FALSE(got.empty());
    expect_extracted(host_entries(got), tree, {"r512", "sub/notes.txt"});
}

// ---- archives built record by record ----

Bytes record_archive(const std::vector<std::pair<Bytes, Bytes>>& entries, bool end = true) {
    Bytes out;
    for (const auto& [header, data] : entries) {
        out.insert(out.end(), header.begin(), header.end());
        Bytes padded = data;
        // Rounds up to whole 512-byte records: 2 bytes become 512, 512 stay 512, and 0 stay 0, so
        // an entry without data adds nothing after its header. The size in the header is not
        // derived from `data`; the caller has to make the two agree.
        padded.resize((data.size() + 511) / 512 * 512, 0);
        out.insert(out.end(), padded.begin(), padded.end());
    }
    // Two zero records, the end mark of a tar archive.
    if (end)
        out.insert(out.end(), 1024, 0);
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(TarExtractRecords, RootEntryDotDotAndMissingParents) {
    tar_fixture::TempDir dir;
    // "/" and "./" both stand for the destination itself. "a/../../up.txt" climbs out only at its
    // second "..", so looking at the first component is not enough. "dots..fine" contains two dots
    // but no ".." component and must be kept. The x/y/z entry has no directory records before it,
    // so its parents have to be created.
    Bytes archive = record_archive({
        {tar_fixture::ustar_record("/", '5', "00000000000"), {}},
        {tar_fixture::ustar_record("./", '5', "00000000000"), {}},
        {tar_fixture::ustar_record("./c/./d.txt", '0', "00000000002"), text("ok")},
        {tar_fixture::ustar_record("../escape.txt", '0', "00000000005"), text("evil\n")},
        {tar_fixture::ustar_record("a/../../up.txt", '0', "00000000005"), text("evil\n")},
        {tar_fixture::ustar_record("x/y/z/deep.txt", '0', "00000000003"), text("ok\n")},
        {tar_fixture::ustar_record("zero", '0', "00000000000"), {}},
        {tar_fixture::ustar_record("dots..fine", '0', "00000000002"), text("ok")},
    });
    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Job job;
    // The destination is two levels deep so that an escape stays visible: "../escape.txt" would
    // land at /ext/pack/escape.txt, inside the folder fetched below.
    job.destination = "/ext/pack/out";
    Outcome run = unpack_on_device(image, job);
    ASSERT_TRUE(run.boot.body_returned) << run.boot.log;
    // Refused entries are skipped and the rest is still extracted, so the result is true.
    EXPECT_TRUE(run.unpacked) << run.boot.log;
    EXPECT_TRUE(storage_test::has_message(
        run.boot.log, "refusing entry \"../escape.txt\": its path leaves the destination"));
    EXPECT_TRUE(storage_test::has_message(
        run.boot.log, "refusing entry \"a/../../up.txt\": its path leaves the destination"));
    std::string got = fetch(image, "/ext", dir.path);
    ASSERT_FALSE(got.empty());
    auto files = host_entries(got);
    std::map<std::string, char> kinds;
    for (const auto& [n, e] : files)
        kinds[n] = e.type;
    // Equality of the whole map also shows what is absent: no escaped file, and no "pack/out/a",
    // so refusing "a/../../up.txt" left no parent folder behind.
    EXPECT_EQ(
        kinds,
        (std::map<std::string, char>{
            {"archive", '0'},
            {"pack", '5'},
            {"pack/out", '5'},
            {"pack/out/c", '5'},
            {"pack/out/c/d.txt", '0'},
            {"pack/out/dots..fine", '0'},
            {"pack/out/x", '5'},
            {"pack/out/x/y", '5'},
            {"pack/out/x/y/z", '5'},
            {"pack/out/x/y/z/deep.txt", '0'},
            {"pack/out/zero", '0'}}));
    EXPECT_EQ(files["pack/out/x/y/z/deep.txt"].data, text("ok\n"));
    // operator[] adds an empty entry for a missing key, so this line relies on the map comparison
    // above to prove that "zero" exists.
    EXPECT_TRUE(files["pack/out/zero"].data.empty());
}

// `opens` is the expected result of opening alone, as many kinds of damage show up only while
// unpacking. `line` is the start of the expected log message.
struct BadCase {
    const char* name;
    Bytes archive;
    TarOpenMode mode;
    bool opens;
    const char* line;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<BadCase> bad_cases() {
    // 2048 bytes: a header, 512 bytes of data (octal 1000) and two zero records. The offsets used
    // below count on this layout.
    Bytes good =
        record_archive({{tar_fixture::ustar_record("f.txt", '0', "00000001000"), Bytes(512, 'x')}});
    Bytes bad_sum = good;
    // Raises the sum of the header bytes by one while the stored checksum stays as it was.
    bad_sum[0] = 'g';
    Bytes not_octal = good;
    std::memcpy(not_octal.data() + 124, "00000001z00", 11);
    // The checksum is made to match again so that the reader gets as far as the size field;
    // otherwise this row would end as a checksum error.
    tar_fixture::fix_checksum(not_octal, 0);
    Bytes long_unterminated = record_archive(
        {{tar_fixture::ustar_record("././@LongLink", 'L', "00000000010"), Bytes(8, 'n')},
         {tar_fixture::ustar_record("f.txt", '0', "00000000000"), {}}});
    // zlib's own wrapper and raw deflate are not gzip
    Bytes zlib_wrapped = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27};
    Bytes raw_deflate = {0x4b, 0x4c, 0x4a, 0x06, 0x00};
    Bytes hs = hsds::encode_archive(good, 10, 5);
    Bytes hs_cut(hs.begin(), hs.begin() + long(hs.size() / 2));
    // A cut at 700 leaves 188 of the 512 data bytes, so the message names the file being written.
    // A cut at 1024 leaves the file whole but no end records, so the error is about the archive.
    // The gzip rows still open, because the stream is refused at the first inflate and not at open
    // time.
    return {
        {"truncated",
         Bytes(good.begin(), good.begin() + 700),
         TarOpenModeReadAuto,
         true,
         "Failed to read '/ext/out/dest/f.txt': could not read"},
        {"truncated_at_a_record",
         Bytes(good.begin(), good.begin() + 1024),
         TarOpenModeReadAuto,
         true,
         "Failed to read archive: could not read"},
        {"bad_checksum",
         bad_sum,
         TarOpenModeReadAuto,
         true,
         "Failed to read archive: bad checksum"},
        {"size_not_octal",
         not_octal,
         TarOpenModeReadAuto,
         true,
         "Failed to read archive: numeric field not octal"},
        {"long_name_without_terminator",
         long_unterminated,
         TarOpenModeReadAuto,
         true,
         "Failed to read archive: bad entry name"},
        {"zlib_stream_as_gzip",
         zlib_wrapped,
         TarOpenModeReadGzip,
         true,
         "gz_read: inflate returned -3 (incorrect header check)"},
        {"raw_deflate_as_gzip",
         raw_deflate,
         TarOpenModeReadGzip,
         true,
         "gz_read: inflate returned -3 (incorrect header check)"},
        {"heatshrink_cut_short",
         hs_cut,
         TarOpenModeReadAuto,
         true,
         "Failed to read '/ext/out/dest/f.txt': could not read"},
        {"heatshrink_without_magic", good, TarOpenModeReadHeatshrink, false, ""},
    };
}

class TarExtractBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(TarExtractBad, EndsWithFalseAndWritesNothingOutside) {
    const BadCase& c = GetParam();
    tar_fixture::TempDir dir;
    std::string image = storage_test::make_card();
    put_on_card(image, c.archive, dir.path);
    Outcome run = unpack_on_device(image, Job{"/ext/archive", c.mode, "/ext/out/dest"});
    ASSERT_TRUE(run.boot.body_returned) << run.boot.boot.message << run.boot.log;
    EXPECT_EQ(run.opened, c.opens) << run.boot.log;
    EXPECT_FALSE(run.unpacked) << run.boot.log;
    if (c.line[0]) {
        EXPECT_TRUE(storage_test::has_message_prefix(run.boot.log, c.line)) << run.boot.log;
    }
    // nothing beside the archive's folder and the destination
    std::string got = fetch(image, "/ext", dir.path);
    ASSERT_FALSE(got.empty());
    for (const auto& [name, e] : host_entries(got)) {
        // A partly written file inside the destination is accepted; what matters is that no other
        // path appears.
        bool inside = name == "archive" || name == "out" || name.rfind("out/dest", 0) == 0;
        EXPECT_TRUE(inside) << name;
    }
}

// bad_cases() runs while gtest registers the tests, before any device is booted, so it may use
// host code only.
INSTANTIATE_TEST_SUITE_P(
    Archives, TarExtractBad, ::testing::ValuesIn(bad_cases()), [](const auto& info) {
        return std::string(info.param.name);
    });

} // namespace
