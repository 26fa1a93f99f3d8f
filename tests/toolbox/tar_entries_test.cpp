// Entry kinds and header fields beyond the plain file: hard links, contiguous files, GNU base-256
// numbers, pax size records, absolute names and sparse files, in archives made by GNU tar and
// bsdtar or built record by record. GNU tar is the oracle: what it extracts on the host is what
// the device must extract (symbolic links aside, and sparse files of more stretches than the
// device expands, which it skips with the unsupported-type warning), and the run succeeds
// exactly when GNU tar's does.
#include "tar_device.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tar_fixture::Bytes;
using namespace tar_device;

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

const std::string kLongDir = "long_" + std::string(90, 'd');

// A file of size bytes that is a hole but for `stretches` short texts, `step` bytes apart.
void write_with_holes(const std::string& path, size_t size, int stretches, size_t step) {
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, size); // a hole, as far as the file system goes
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (int i = 0; i < stretches; i++) {
        std::string t = "stretch " + std::to_string(i);
        f.seekp(std::streamoff(100000 + size_t(i) * step));
        f.write(t.data(), std::streamsize(t.size()));
    }
}

// The source tree: files, hard links to them (one with a target name of more than 100 bytes), a
// file with holes whose data lies in six stretches (more than a GNU sparse header holds) and one
// with 70 (more than the device expands).
void make_tree(const std::string& root) {
    tar_fixture::write_file(root + "/a.txt", text("hello, tar\n"));
    tar_fixture::write_file(root + "/data.bin", random_bytes(3000, 7));
    tar_fixture::write_file(root + "/sub/notes.txt", text("notes\n"));
    tar_fixture::write_file(
        root + "/" + kLongDir + "/target_of_a_long_link.bin", random_bytes(700, 8));
    fs::create_hard_link(root + "/data.bin", root + "/hard");
    fs::create_hard_link(root + "/data.bin", root + "/sub/hard2");
    fs::create_hard_link(
        root + "/" + kLongDir + "/target_of_a_long_link.bin", root + "/z_long_link");
    write_with_holes(root + "/holes.bin", 2 << 20, 6, 300000);
    write_with_holes(root + "/many_holes.bin", 1 << 20, 70, 12000);
}

// A record-built archive: each header followed by its data padded to whole records, then the
// end marker.
Bytes records(const std::vector<std::pair<Bytes, Bytes>>& entries) {
    Bytes out;
    for (const auto& [header, data] : entries) {
        out.insert(out.end(), header.begin(), header.end());
        Bytes padded = data;
        padded.resize((data.size() + 511) / 512 * 512, 0);
        out.insert(out.end(), padded.begin(), padded.end());
    }
    out.insert(out.end(), 1024, 0);
    return out;
}

Bytes link_record(const std::string& name, const std::string& target) {
    Bytes r = tar_fixture::ustar_record(name, '1', "00000000000");
    std::memcpy(r.data() + 157, target.data(), target.size());
    tar_fixture::fix_checksum(r, 0);
    return r;
}

// A pax extended header holding these "key=value" records.
Bytes pax_header(const std::vector<std::string>& keyvalues) {
    std::string data;
    for (const auto& kv : keyvalues) {
        // the length counts itself
        size_t len = kv.size() + 3;
        while (std::to_string(len).size() + kv.size() + 2 != len)
            len++;
        data += std::to_string(len) + " " + kv + "\n";
    }
    char size[12];
    std::snprintf(size, sizeof size, "%011zo", data.size());
    Bytes r = tar_fixture::ustar_record("PaxHeaders/x", 'x', size);
    Bytes all = r;
    Bytes d = text(data);
    d.resize((d.size() + 511) / 512 * 512, 0);
    all.insert(all.end(), d.begin(), d.end());
    return all;
}

struct Case {
    const char* name;
    // a shell command run in the test's folder, with the tree in src/, writing the file archive;
    // empty for a record-built archive
    const char* command;
    Bytes (*build)();
    std::vector<std::string> sparse; // entries the device skips as unsupported
    std::vector<std::string> lines;  // log lines expected ($D: the test's folder)
    bool gnu_verdict = true;         // false: the device's verdict is `succeeds`, not GNU tar's
    bool succeeds = true;
    const char* precondition = nullptr; // text the archive must hold (the feature is in it)
    // entries after a failure, which GNU tar goes on to extract and the device, stopping at the
    // failure as it does for any file it cannot extract, does not
    std::vector<std::string> not_reached = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// GNU tar's extraction on the host: its exit status; the tree in dir.
int gnu_extract(const std::string& archive, const std::string& dir) {
    fs::create_directories(dir);
    std::string cmd =
        "tar --no-same-owner --no-same-permissions -xf " + archive + " -C " + dir + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

bool contains(const Bytes& data, const std::string& s) {
    return std::string(data.begin(), data.end()).find(s) != std::string::npos;
}

// $D stands for the test's folder.
std::string with_dir(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("$D")) != std::string::npos;)
        s.replace(at, 2, dir);
    return s;
}

class TarEntries : public ::testing::TestWithParam<Case> {};

TEST_P(TarEntries, ExtractsWhatGnuTarExtracts) {
    const Case& c = GetParam();
    tar_fixture::TempDir dir;
    make_tree(dir.path + "/src");
    std::string archive_path = dir.path + "/archive";
    Bytes archive;
    if (c.build) {
        archive = c.build();
        tar_fixture::write_file(archive_path, archive);
    } else {
        std::string cmd = with_dir("cd $D && " + std::string(c.command) + " 2>/dev/null", dir.path);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        archive = tar_fixture::read_file(archive_path);
    }
    if (c.precondition) {
        ASSERT_TRUE(contains(archive, c.precondition)) << "the archive lacks " << c.precondition;
    }
    int gnu_status = gnu_extract(archive_path, dir.path + "/expected");
    auto expected = host_entries(dir.path + "/expected");
    for (const auto& s : c.sparse)
        expected.erase(s);
    for (const auto& s : c.not_reached)
        expected.erase(s);

    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Outcome run = unpack_on_device(image, Job{"/ext/archive", TarOpenModeReadAuto, "/ext/out"});
    ASSERT_TRUE(run.boot.body_returned) << run.boot.boot.message << run.boot.log;
    if (c.gnu_verdict) {
        EXPECT_EQ(run.unpacked, gnu_status == 0) << "GNU tar's status " << gnu_status << "\n"
                                                 << run.boot.log;
    } else {
        EXPECT_EQ(run.unpacked, c.succeeds) << run.boot.log;
    }
    for (const auto& s : c.sparse) {
        EXPECT_TRUE(storage_test::has_message(
            run.boot.log, "not extracting unsupported type \"" + s + "\""))
            << run.boot.log;
    }
    for (const auto& l : c.lines) {
        std::string line = with_dir(l, dir.path);
        EXPECT_TRUE(storage_test::has_message(run.boot.log, line)) << line << "\n" << run.boot.log;
    }
    std::string got = fetch(image, "/ext/out", dir.path);
    auto landed = got.empty() ? decltype(expected){} : host_entries(got);
    for (const auto& [name, e] : expected) {
        auto it = landed.find(name);
        if (it == landed.end()) {
            ADD_FAILURE() << "not extracted: " << name;
            continue;
        }
        EXPECT_EQ(it->second.type, e.type) << name;
        EXPECT_TRUE(it->second.data == e.data)
            << name << ": " << it->second.data.size() << " bytes, expected " << e.data.size();
    }
    for (const auto& [name, e] : landed)
        EXPECT_TRUE(expected.count(name)) << "extracted but not expected: " << name;
}

Bytes pax_size_larger() {
    // the header's size field says 0; the pax record gives the real size
    return records({
        {pax_header({"size=11"}), {}},
        {tar_fixture::ustar_record("sized.txt", '0', "00000000000"), text("eleven byte")},
        {tar_fixture::ustar_record("after.txt", '0', "00000000003"), text("ok\n")},
    });
}

Bytes pax_size_smaller() {
    // the header claims 1024 bytes, the pax record 3: 3 bytes of data in one record follow
    return records({
        {pax_header({"mtime=1.5", "size=3"}), {}},
        {tar_fixture::ustar_record("small.txt", '0', "00000002000"), text("abc")},
        {tar_fixture::ustar_record("after.txt", '0', "00000000003"), text("ok\n")},
    });
}

Bytes contiguous_file() {
    return records({
        {tar_fixture::ustar_record("contig.bin", '7', "00000000013"), text("contiguous\n")},
    });
}

Bytes link_out_of_the_root() {
    return records({
        {tar_fixture::ustar_record("f.txt", '0', "00000000006"), text("hello\n")},
        {link_record("evil", "../archive"), {}},
        {link_record("evil2", "sub/../../archive"), {}},
        {tar_fixture::ustar_record("g.txt", '0', "00000000003"), text("ok\n")},
    });
}

Bytes link_to_a_missing_file() {
    return records({
        {link_record("l", "nothere"), {}},
        {tar_fixture::ustar_record("f.txt", '0', "00000000006"), text("hello\n")},
    });
}

Bytes link_through_dot_and_absolute() {
    return records({
        {tar_fixture::ustar_record("./d/f.txt", '0', "00000000006"), text("hello\n")},
        {link_record("l1", "d/./f.txt"), {}},
        {link_record("l2", "/d/f.txt"), {}},
        {link_record("d/f.txt", "./d/f.txt"), {}}, // a link to itself keeps the file
    });
}

std::vector<Case> cases() {
    const char* gnu = "tar --sort=name --owner=0 --group=0 --mtime=2024-02-29 ";
    auto cmd = [&](const std::string& rest) {
        static std::vector<std::string> keep;
        keep.push_back(gnu + rest);
        return keep.back().c_str();
    };
    return {
        {"gnu_hard_links",
         cmd("--format=gnu -C src -cf archive ."),
         nullptr,
         {},
         {},
         true,
         true,
         "././@LongLink"},
        {"pax_hard_links",
         cmd("--format=pax -C src -cf archive ."),
         nullptr,
         {},
         {},
         true,
         true,
         "linkpath="},
        {"ustar_hard_links",
         cmd("--format=ustar -C src -cf archive a.txt data.bin hard sub"),
         nullptr},
        {"bsdtar_hard_links",
         "bsdtar --format=pax -cf archive -C src data.bin hard sub",
         nullptr,
         {},
         {},
         true,
         true,
         "hard"},
        {"gnu_base256_ids_and_time_before_1970",
         "tar --format=gnu --owner=big:3000000 --group=big:3000000 --mtime=1960-01-01 -C src "
         "-cf archive a.txt sub",
         nullptr,
         {},
         {},
         true,
         true,
         "\xff\xff\xff\xff"},
        {"absolute_names",
         "tar --format=gnu -P -cf archive $D/src/a.txt $D/src/sub",
         nullptr,
         {},
         {"removing leading \"/\" from \"$D/src/a.txt\"",
          "removing leading \"/\" from \"$D/src/sub/notes.txt\""}},
        {"gnu_pax_sparse",
         cmd("--sparse --format=pax -C src -cf archive holes.bin a.txt"),
         nullptr,
         {},
         {},
         true,
         true,
         "GNU.sparse.major=1"},
        {"gnu_pax_sparse_0.0",
         cmd("--sparse --format=pax --sparse-version=0.0 -C src -cf archive holes.bin a.txt"),
         nullptr,
         {},
         {},
         true,
         true,
         "GNU.sparse.numblocks"},
        {"gnu_pax_sparse_0.1",
         cmd("--sparse --format=pax --sparse-version=0.1 -C src -cf archive holes.bin a.txt"),
         nullptr,
         {},
         {},
         true,
         true,
         "GNU.sparse.map"},
        {"gnu_old_sparse",
         cmd("--sparse --format=gnu -C src -cf archive holes.bin a.txt"),
         nullptr,
         {},
         {},
         true,
         true},
        {"bsdtar_sparse",
         "bsdtar -cf archive -C src holes.bin a.txt",
         nullptr,
         {},
         {},
         true,
         true,
         "GNU.sparse.name=holes.bin"},
        // more stretches than the device holds: skipped, under the file's own name
        {"gnu_pax_sparse_many_stretches",
         cmd("--sparse --format=pax -C src -cf archive many_holes.bin a.txt"),
         nullptr,
         {"many_holes.bin"},
         {},
         true,
         true,
         "GNU.sparse.major=1"},
        {"gnu_old_sparse_many_stretches",
         cmd("--sparse --format=gnu -C src -cf archive many_holes.bin a.txt"),
         nullptr,
         {"many_holes.bin"}},
        {"bsdtar_sparse_many_stretches",
         "bsdtar -cf archive -C src many_holes.bin a.txt",
         nullptr,
         {"many_holes.bin"},
         {},
         true,
         true,
         "GNU.sparse.name=many_holes.bin"},
        {"pax_size_larger_than_the_header", nullptr, pax_size_larger},
        {"pax_size_smaller_than_the_header", nullptr, pax_size_smaller},
        {"contiguous_file", nullptr, contiguous_file},
        {"link_out_of_the_root",
         nullptr,
         link_out_of_the_root,
         {},
         {"refusing entry \"evil\": its path leaves the destination",
          "refusing entry \"evil2\": its path leaves the destination"},
         false, // GNU tar strips the "../" and then misses the target
         true},
        {"link_to_a_missing_file",
         nullptr,
         link_to_a_missing_file,
         {},
         {"Failed to link '/ext/out/l' to '/ext/out/nothere': the target was not extracted"},
         true,
         true,
         nullptr,
         {"f.txt"}},
        {"link_through_dot_and_absolute", nullptr, link_through_dot_and_absolute},
    };
}

INSTANTIATE_TEST_SUITE_P(Archives, TarEntries, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (ch == '.')
            ch = '_';
    return n;
});

} // namespace
