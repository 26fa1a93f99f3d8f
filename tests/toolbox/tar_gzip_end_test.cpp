// The end of a gzip'd archive: the device's verdict on a damaged or oddly joined gzip stream is
// gzip -t's (exit status 0 for a good stream), and a success always lands the tree byte for
// byte. Damage: the CRC-32 or ISIZE trailer field, a cut trailer, bytes after the stream, and
// seeded bit flips anywhere in a gzip -9 file. Joined: members split inside the tar data
// (RFC 1952 2.2, as gzip -d reads them) and pigz's output.
#include "tar_device.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using tar_fixture::Bytes;
using namespace tar_device;

namespace {

// gzip -t's exit status on these bytes (0 good, 1 error, 2 a warning such as trailing garbage).
int gzip_test_status(const Bytes& data, const std::string& dir) {
    std::string path = dir + "/judged.gz";
    tar_fixture::write_file(path, data);
    int status = std::system(("gzip -t " + path + " 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    EXPECT_LE(code, 2) << "gzip is missing (status " << code << ")";
    return code;
}

// The plain archive piped through a command line (e.g. "pigz -9 -n").
Bytes piped(const Bytes& plain, const std::string& command, const std::string& dir) {
    std::string in = dir + "/piped.in", out = dir + "/piped.out";
    tar_fixture::write_file(in, plain);
    if (std::system((command + " < " + in + " > " + out).c_str()) != 0)
        return {};
    return tar_fixture::read_file(out);
}

enum class Damage { None, FlipCrc, FlipIsize, CutTrailer, ZeroTail, GarbageTail, FlipAt, Flips };
enum class Packing { Gzip9, Pigz, SplitMembers, ThreeMembers };

struct Case {
    const char* name;
    Packing packing;
    Damage damage;
    int count = 0;     // bytes cut, bytes added, bits flipped, or the bit FlipAt flips
    uint32_t seed = 0; // of Flips; FlipAt: the byte offset
    int member = -1;   // the member the trailer damage or FlipAt hits (-1: the last)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The gzip members of the archive, in order.
std::vector<Bytes> packed(const Bytes& plain, Packing packing, const std::string& dir) {
    auto gz = [&](const Bytes& part) { return piped(part, "gzip -9 -n", dir); };
    auto slice = [&](size_t from, size_t to) {
        return Bytes(plain.begin() + long(from), plain.begin() + long(to));
    };
    switch (packing) {
    case Packing::Gzip9:
        return {gz(plain)};
    case Packing::Pigz:
        return {piped(plain, "pigz -9 -n -b 32", dir)}; // several deflate blocks of 32 KiB
    case Packing::SplitMembers:
        // cut inside a file's data, off any record boundary
        return {gz(slice(0, 5000)), gz(slice(5000, plain.size()))};
    case Packing::ThreeMembers:
        return {gz(slice(0, 1)), gz(slice(1, 40000)), gz(slice(40000, plain.size()))};
    }
    return {};
}

// The damage to one member: its trailer (RFC 1952 2.3: CRC32 then ISIZE, the last 8 bytes) or
// one bit at an offset in it.
void damage_member(Bytes& member, const Case& c) {
    size_t n = member.size();
    if (c.damage == Damage::FlipCrc)
        member[n - 8] ^= 0x01;
    else if (c.damage == Damage::FlipIsize)
        member[n - 4] ^= 0x01;
    else if (c.damage == Damage::CutTrailer)
        member.resize(n - size_t(c.count));
    else if (c.damage == Damage::FlipAt)
        member[c.seed] ^= uint8_t(1u << c.count);
}

// The damage to the whole file.
void damage(Bytes& data, const Case& c) {
    size_t n = data.size();
    switch (c.damage) {
    case Damage::None:
    case Damage::FlipCrc:
    case Damage::FlipIsize:
    case Damage::CutTrailer:
    case Damage::FlipAt:
        break;
    case Damage::ZeroTail:
        data.insert(data.end(), size_t(c.count), 0);
        break;
    case Damage::GarbageTail:
        data.insert(data.end(), size_t(c.count), 0);
        data.push_back('x');
        break;
    case Damage::Flips: {
        std::mt19937 rng(c.seed);
        for (int i = 0; i < c.count; i++)
            data[rng() % n] ^= uint8_t(1u << (rng() % 8));
        break;
    }
    }
}

class TarGzipEnd : public ::testing::TestWithParam<Case> {};

TEST_P(TarGzipEnd, VerdictIsGzipsAndSuccessLandsTheTree) {
    const Case c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, true, false);
    Bytes plain = tar_fixture::gnu_tar(tree, "gnu", dir.path + "/a.tar");
    ASSERT_FALSE(plain.empty());
    std::vector<Bytes> members = packed(plain, c.packing, dir.path);
    Bytes archive;
    for (size_t i = 0; i < members.size(); i++) {
        ASSERT_FALSE(members[i].empty()) << "the packing command failed";
        if (int(i) == (c.member < 0 ? int(members.size()) - 1 : c.member))
            damage_member(members[i], c);
        archive.insert(archive.end(), members[i].begin(), members[i].end());
    }
    damage(archive, c);
    int gzip_status = gzip_test_status(archive, dir.path);
    if (c.damage == Damage::None || c.damage == Damage::ZeroTail) {
        ASSERT_EQ(gzip_status, 0) << "the oracle refuses a stream it wrote";
    }
    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Outcome run = unpack_on_device(image, Job{"/ext/archive", TarOpenModeReadGzip, "/ext/out"});
    ASSERT_TRUE(run.boot.body_returned) << run.boot.boot.message << run.boot.log;
    EXPECT_EQ(run.unpacked, gzip_status == 0) << "gzip -t exit status " << gzip_status << "\n"
                                              << run.boot.log;
    if (run.unpacked) {
        // the whole compressed file was read, up to its last byte
        EXPECT_EQ(run.after[0], int32_t(archive.size()));
        std::string got = fetch(image, "/ext/out", dir.path);
        ASSERT_FALSE(got.empty());
        expect_extracted(host_entries(got), tree);
    }
}

std::vector<Case> cases() {
    std::vector<Case> out = {
        {"intact", Packing::Gzip9, Damage::None},
        {"pigz", Packing::Pigz, Damage::None},
        {"two_members_split_in_a_file", Packing::SplitMembers, Damage::None},
        {"three_members_first_of_one_byte", Packing::ThreeMembers, Damage::None},
        {"wrong_crc", Packing::Gzip9, Damage::FlipCrc},
        {"wrong_isize", Packing::Gzip9, Damage::FlipIsize},
        {"wrong_crc_of_the_first_member", Packing::SplitMembers, Damage::FlipCrc, 0, 0, 0},
        {"wrong_isize_of_the_middle_member", Packing::ThreeMembers, Damage::FlipIsize, 0, 0, 1},
        {"trailer_cut_by_1", Packing::Gzip9, Damage::CutTrailer, 1},
        {"trailer_cut_by_4", Packing::Gzip9, Damage::CutTrailer, 4},
        {"trailer_missing", Packing::Gzip9, Damage::CutTrailer, 8},
        {"last_member_trailer_cut", Packing::SplitMembers, Damage::CutTrailer, 3},
        {"zero_bytes_after", Packing::Gzip9, Damage::ZeroTail, 700},
        {"garbage_after", Packing::Gzip9, Damage::GarbageTail, 0},
        {"garbage_after_zero_bytes", Packing::SplitMembers, Damage::GarbageTail, 20},
        // header fields (RFC 1952 2.3): MTIME and OS are information only; FLG bit 0 (FTEXT)
        // is a hint, bit 1 (FHCRC) asks for a header CRC that is not there, bits 5 to 7 are
        // reserved; CM 8 is deflate and no other method exists
        {"header_mtime_changed", Packing::Gzip9, Damage::FlipAt, 3, 5},
        {"header_os_changed", Packing::Gzip9, Damage::FlipAt, 2, 9},
        {"header_ftext_set", Packing::Gzip9, Damage::FlipAt, 0, 3},
        {"header_fhcrc_set", Packing::Gzip9, Damage::FlipAt, 1, 3},
        {"header_reserved_flag_set", Packing::Gzip9, Damage::FlipAt, 6, 3},
        {"header_method_not_deflate", Packing::Gzip9, Damage::FlipAt, 0, 2},
        {"second_member_magic_broken", Packing::SplitMembers, Damage::FlipAt, 0, 0, 1},
    };
    // one flipped bit, and three, at seeded places of the whole file
    static const char* names[] = {
        "flip1_seed1",
        "flip1_seed2",
        "flip1_seed3",
        "flip1_seed4",
        "flip1_seed5",
        "flip1_seed6",
        "flip1_seed7",
        "flip1_seed8",
        "flip3_seed1",
        "flip3_seed2",
        "flip3_seed3",
        "flip3_seed4"};
    for (uint32_t i = 0; i < 12; i++)
        out.push_back({names[i], Packing::Gzip9, Damage::Flips, i < 8 ? 1 : 3, i % 8 + 1});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, TarGzipEnd, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace

namespace {

// A size field whose padded end lies beyond 4 GiB must not turn into a step backwards, which a
// forward-only decompressing stream cannot take (the entry is skipped, so its data is stepped
// over rather than read).
class TarGzipSizes : public ::testing::TestWithParam<const char*> {};

TEST_P(TarGzipSizes, ASizeReachingPast4GiBEndsTheRunWithoutACrash) {
    tar_fixture::TempDir dir;
    Bytes plain = tar_fixture::ustar_record("huge", '2', GetParam());
    plain.resize(plain.size() + 4096, 'h');
    Bytes archive = piped(plain, "gzip -n", dir.path);
    ASSERT_FALSE(archive.empty());
    std::string image = storage_test::make_card();
    put_on_card(image, archive, dir.path);
    Outcome run = unpack_on_device(image, Job{"/ext/archive", TarOpenModeReadAuto, "/ext/out"});
    ASSERT_TRUE(run.boot.body_returned) << run.boot.boot.message << run.boot.log;
    EXPECT_FALSE(run.unpacked);
}

// octal sizes: 2^32 - 512, 2^32 - 1, 2^32 - 256
INSTANTIATE_TEST_SUITE_P(
    Octal, TarGzipSizes, ::testing::Values("37777777000", "37777777777", "37777777400"));

} // namespace
