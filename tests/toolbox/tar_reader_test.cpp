// The tar record reader (platform/microtar) and the decompressing readers on the simulated
// device, over archives in memory: GNU tar's ustar, GNU, v7 and pax archives, plain, gzip'd and
// in our heatshrink archives, read entry by entry and compared with the source tree; and the bad
// input that must end in an error code.
#include "tar_fixture.h"

#include <vela_test.h>

#include <compress.h>
#include <hsds_encoder.h>
#include <microtar.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using tar_fixture::Bytes;

// Runs `fn` inside a simulated boot and hands its result back to the host. T has to be default
// constructible and named by the caller, since it cannot be deduced from a lambda. If the body
// does not return, the failure is recorded and the value is normally still the default one, which
// is why callers check sizes before indexing.
template <typename T> T on_device(std::function<T()> fn) {
    T value{};
    auto r = vela_test::boot_with_body([&] { value = fn(); });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return value;
}

// A compressed or plain archive in memory, behind microtar's callbacks. The compressed source
// is read forward only, as a file behind a decoder would be.
struct Source {
    // The bytes are borrowed and must outlive the Source. `pos` counts bytes of the stored
    // archive, packed or not, and `header_skip` is where a rewind puts it. The decoder belongs to
    // whoever allocated it.
    const Bytes* data;
    size_t header_skip = 0;
    size_t pos = 0;
    CompressStreamDecoder* decoder = nullptr;
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    // Clamps to what is left, so the end of the data shows as a short count and then 0. The
    // subtraction needs `pos` to stay at or below the size, or it would wrap around; plain_seek
    // keeps to that.
    size_t n = std::min(size, s->data->size() - s->pos);
    if (n > 0)
        std::memcpy(buffer, s->data->data() + s->pos, n); // an empty vector has no data
    s->pos += n;
    return int32_t(n);
}

// The callback returns a byte count or a negative error code. A short read counts as a failure
// here, which is how a truncated archive becomes MTAR_EREADFAIL.
int plain_read(mtar_t* tar, void* data, unsigned size) {
    return source_read(tar->stream, static_cast<uint8_t*>(data), size) == int32_t(size)
               ? int(size)
               : MTAR_EREADFAIL;
}
int plain_seek(mtar_t* tar, unsigned pos) {
    Source* s = static_cast<Source*>(tar->stream);
    // A seek to exactly the end is allowed. An archive that stops too early is then reported by
    // the next read and not by the seek.
    if (pos > s->data->size())
        return MTAR_ESEEKFAIL;
    s->pos = pos;
    return MTAR_ESUCCESS;
}
int packed_read(mtar_t* tar, void* data, unsigned size) {
    Source* s = static_cast<Source*>(tar->stream);
    int32_t n = compress_stream_decoder_read(s->decoder, static_cast<uint8_t*>(data), size);
    // A short count is passed on unchanged; only a negative result becomes an error code.
    return n < 0 ? MTAR_EREADFAIL : int(n);
}
int packed_seek(mtar_t* tar, unsigned pos) {
    Source* s = static_cast<Source*>(tar->stream);
    // Position 0 means a rewind. The decoder has just a read callback and cannot move its source,
    // so the source position and the decoder state have to go back together. For heatshrink the
    // source returns to byte 7, behind the header, because the decoder takes the packed data
    // alone. Other positions are reached by decoding forward.
    if (pos == 0) {
        s->pos = s->header_skip;
        return compress_stream_decoder_reset(s->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    return compress_stream_decoder_seek(s->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// `entries` is keyed by name, so a repeated name would keep its last occurrence, while `order`
// records each one. The initial `end` of 1 is no microtar code (those are zero or negative), which
// sets an unused listing apart from a finished walk.
struct Listing {
    std::map<std::string, tar_fixture::Entry> entries;
    int end = 1; // the code that ended the walk
    std::vector<std::string> order;
};

// Every entry: its header, then its data in pieces of `piece` bytes (or skipped when piece is 0,
// so that mtar_next has to skip the data).
Listing walk(mtar_t* tar, unsigned piece) {
    Listing l;
    // At least one byte, so the buffer is never empty when piece is 0.
    std::vector<uint8_t> buf(piece ? piece : 1);
    for (;;) {
        mtar_header_t h;
        int err = mtar_read_header(tar, &h);
        if (err) {
            l.end = err;
            break;
        }
        tar_fixture::Entry e;
        e.type = char(h.type);
        // Only regular files have their data read. Other types are stored with empty data, and
        // mtar_next has to step over whatever follows their header.
        if (piece && h.type == MTAR_TREG) {
            for (;;) {
                int n = mtar_read_data(tar, buf.data(), piece);
                if (n < 0) {
                    // Returns before the entry is stored. That is why an archive cut inside its
                    // first file lists 0 entries and not 1.
                    l.end = n;
                    return l;
                }
                // 0 marks the end of this entry's data, not of the archive.
                if (n == 0)
                    break;
                e.data.insert(e.data.end(), buf.begin(), buf.begin() + n);
            }
        }
        std::string name = h.name;
        // Directory names lose their trailing "/" to match the keys of Tree::entries(). The empty
        // test comes first because back() on an empty string is undefined.
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        l.entries[name] = e;
        l.order.push_back(name);
        // The entry is already in the listing here, so an error from this step ends the walk
        // without dropping it.
        err = mtar_next(tar);
        if (err) {
            l.end = err;
            break;
        }
    }
    return l;
}

enum class Packing { Plain, Gzip, Heatshrink };

// One walk per entry of `pieces`, each after a rewind of the same reader (for a compressed
// archive that resets the decoder), all in one boot.
std::vector<Listing>
read_archive(const Bytes& archive, Packing packing, const std::vector<unsigned>& pieces) {
    return on_device<std::vector<Listing>>([&] {
        // The source lives in the body and is borrowed by both the tar reader and the decoder, so
        // it has to be declared before them and stay in place through all passes.
        Source s{&archive};
        mtar_t tar;
        if (packing == Packing::Plain) {
            mtar_init(&tar, &s, plain_read, nullptr, plain_seek, nullptr);
        } else if (packing == Packing::Gzip) {
            s.decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &s);
            mtar_init(&tar, &s, packed_read, nullptr, packed_seek, nullptr);
        } else {
            // Bytes 5 and 6 of the archive header supply the decoder's first two settings, so the
            // reader follows whatever the encoder was called with.
            CompressConfigHeatshrink cfg{archive[5], archive[6], 16384};
            // Both fields are set: `pos` for the first read and `header_skip` for later rewinds.
            s.header_skip = s.pos = 7;
            s.decoder =
                compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, source_read, &s);
            mtar_init(&tar, &s, packed_read, nullptr, packed_seek, nullptr);
        }
        std::vector<Listing> out;
        for (unsigned piece : pieces) {
            // Even the first pass starts with a rewind, so a packed archive goes through
            // packed_seek's reset before anything is read. If a rewind fails, the remaining passes
            // are missing from the result and expect_tree reports that by its size check.
            if (mtar_rewind(&tar) != MTAR_ESUCCESS)
                break;
            out.push_back(walk(&tar, piece));
        }
        // Plain archives have no decoder. For the others it is freed only after the last walk, as
        // the callbacks use it until then.
        if (s.decoder)
            compress_stream_decoder_free(s.decoder);
        return out;
    });
}

void expect_tree(
    const std::vector<Listing>& all, size_t index, const tar_fixture::Tree& tree, bool with_data) {
    // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
    // goes on with its next pass.
    ASSERT_GT(all.size(), index);
    const Listing& l = all[index];
    // The null record is the regular end of an archive; any other code means the walk stopped
    // early.
    EXPECT_EQ(l.end, MTAR_ENULLRECORD) << mtar_strerror(l.end);
    auto expected = tree.entries();
    for (const auto& [name, e] : expected) {
        auto it = l.entries.find(name);
        if (it == l.entries.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        EXPECT_EQ(it->second.type, e.type) << name;
        // After a pass that skipped the data there is nothing to compare, so callers pass false
        // and only names and types are checked.
        if (with_data && e.type == '0') {
            EXPECT_EQ(it->second.data, e.data) << name;
        }
    }
    // Together with the loop, which finds every expected name, equal counts mean that the two sets
    // of names are the same.
    EXPECT_EQ(l.entries.size(), expected.size()) << "entries beyond the tree";
}

// `format` serves both as GNU tar's format name and as the test's suffix, so it has to be usable
// as a test name.
struct FormatCase {
    const char* format;
    bool long_names;
    bool ustar_only;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format;
}

class GnuTarFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GnuTarFormats, PlainArchiveReadsAsTheTree) {
    const FormatCase c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, c.long_names, c.ustar_only);
    Bytes archive = tar_fixture::gnu_tar(tree, c.format, dir.path + "/a.tar");
    ASSERT_FALSE(archive.empty()) << "GNU tar could not write " << c.format;
    // 4096 is a multiple of the record size, so reads of a large file start on record boundaries;
    // the tests below use odd sizes instead.
    expect_tree(read_archive(archive, Packing::Plain, {4096}), 0, tree, true);
}

TEST_P(GnuTarFormats, GzipArchiveReadsAsTheTreeAlsoWhenDataIsSkipped) {
    const FormatCase c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, c.long_names, c.ustar_only);
    Bytes archive = tar_fixture::gnu_tar(tree, c.format, dir.path + "/a.tgz", "gzip");
    ASSERT_FALSE(archive.empty());
    // in odd pieces; then headers only (mtar_next skips every entry's data by decompressing
    // it); then again in pieces: each pass after a rewind, which resets the decoder
    auto passes = read_archive(archive, Packing::Gzip, {1000, 0, 1000});
    expect_tree(passes, 0, tree, true);
    expect_tree(passes, 1, tree, false);
    expect_tree(passes, 2, tree, true);
}

// gzip members one after another (RFC 1952 2.2), cut at odd places of the tar data: one stream,
// whose positions run on across the members, so skipping over data lands where it should.
TEST_P(GnuTarFormats, GzipMembersReadAsOneStream) {
    const FormatCase c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, c.long_names, c.ustar_only);
    std::string tar = dir.path + "/a.tar", gz = dir.path + "/a.tgz";
    ASSERT_FALSE(tar_fixture::gnu_tar(tree, c.format, tar).empty());
    // The parts join without gap or overlap, because tail -c +N counts from 1: bytes 1 to 700,
    // then 701 to 30700, then 30701 to the end. The first cut falls inside the second 512-byte
    // record, so a member's end does not coincide with a record's end.
    std::string cmd = "(head -c 700 " + tar + " | gzip -n; tail -c +701 " + tar +
                      " | head -c 30000 | gzip -n; tail -c +30701 " + tar + " | gzip -n) > " + gz;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes archive = tar_fixture::read_file(gz);
    auto passes = read_archive(archive, Packing::Gzip, {1000, 0, 1000});
    expect_tree(passes, 0, tree, true);
    expect_tree(passes, 1, tree, false);
    expect_tree(passes, 2, tree, true);
}

TEST_P(GnuTarFormats, HeatshrinkArchiveReadsAsTheTree) {
    const FormatCase c = GetParam();
    tar_fixture::TempDir dir;
    tar_fixture::Tree tree(dir.path, c.long_names, c.ustar_only);
    Bytes plain = tar_fixture::gnu_tar(tree, c.format, dir.path + "/a.tar");
    ASSERT_FALSE(plain.empty());
    Bytes archive = hsds::encode_archive(plain, 11, 5);
    // 777 is no multiple of 512, so reads stop in the middle of records. The pass in between reads
    // headers only, and the last shows that a reset after it gives the full data again.
    auto passes = read_archive(archive, Packing::Heatshrink, {777, 0, 777});
    expect_tree(passes, 0, tree, true);
    expect_tree(passes, 1, tree, false);
    expect_tree(passes, 2, tree, true);
}

INSTANTIATE_TEST_SUITE_P(
    Tar,
    GnuTarFormats,
    ::testing::Values(
        FormatCase{"ustar", true, true},
        FormatCase{"gnu", true, false},
        FormatCase{"pax", true, false},
        FormatCase{"v7", false, false}),
    [](const auto& info) { return std::string(info.param.format); });

// ---- bad input ----

Bytes end_marker() {
    return Bytes(1024, 0);
}

// Joins the parts as they are, with no padding, so each caller brings its data to whole records
// itself.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TarReaderBadInput, EachEndsInItsErrorCode) {
    Bytes data512(512, 'x');
    Bytes good =
        cat({tar_fixture::ustar_record("f.txt", '0', "00000001000"), data512, end_marker()});

    Bytes bad_sum = good;
    // Lowers the sum of the header bytes by 32 and leaves the stored checksum alone.
    bad_sum[3] ^= 0x20; // "f.Txt": the checksum no longer matches

    Bytes not_octal = good;
    // Writes 11 of the 12 bytes of the size field and keeps its terminator. Here and in the next
    // block the checksum is renewed afterwards, so that the size is what gets refused.
    std::memcpy(not_octal.data() + 124, "0000000100A", 11);
    tar_fixture::fix_checksum(not_octal, 0);

    Bytes eight = good;
    // 8 is a decimal digit but not an octal one, which a parser accepting 0 to 9 would miss.
    std::memcpy(eight.data() + 124, "00000001008", 11);
    tar_fixture::fix_checksum(eight, 0);

    Bytes long_name_unterminated = cat(
        {tar_fixture::ustar_record("././@LongLink", 'L', "00000000010"),
         Bytes(512, 'n'), // 8 name bytes, no NUL within them
         good});
    // The record claims a length of 99 while the header gives the extended data 8 bytes (octal
    // 10). The 504 zeros only fill up the record.
    Bytes pax_bad = cat(
        {tar_fixture::ustar_record("PaxHeaders/f", 'x', "00000000010"),
         Bytes{'9', '9', ' ', 'p', 'a', 't', 'h', '='},
         Bytes(504, 0),
         good});

    // GNU base-256 sizes: 2^32 does not fit; a negative one is no size; 0x81 is no marker
    auto with_size = [&](std::initializer_list<uint8_t> field) {
        Bytes b = good;
        // The field is given as all 12 bytes at offset 124, a marker followed by a big-endian
        // number, so nothing of the octal text is left.
        std::memcpy(b.data() + 124, std::data(field), field.size());
        tar_fixture::fix_checksum(b, 0);
        return b;
    };
    // 0x0200 is 512, the size `good` has in octal, so the rest of the archive still fits and the
    // walk ends normally.
    Bytes b256_ok = with_size({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
    Bytes b256_big = with_size({0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    // In two's complement these bytes are -512.
    Bytes b256_negative =
        with_size({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00});
    Bytes b256_marker = with_size({0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
    // a pax size that is not a number, or too big
    auto pax_then_good = [&](const std::string& record) {
        Bytes data(record.begin(), record.end());
        data.resize(512, 0);
        char size[12];
        // The header's size is the record's true length, without padding, as 11 octal digits and a
        // NUL, which is exactly what `size` holds. The record's own LEN has to be right as well:
        // "11 size=5x" and its newline are 11 bytes, so only the value is at fault.
        std::snprintf(size, sizeof size, "%011zo", record.size());
        return cat({tar_fixture::ustar_record("PaxHeaders/f", 'x', size), data, good});
    };
    // an old GNU sparse header that promises an extension record the archive does not hold
    Bytes sparse_cut = tar_fixture::ustar_record("s", 'S', "00000000000");
    // Sets the flag that announces an extension record. The archive is this one header and nothing
    // more, so looking for the extension runs into the end of the data.
    sparse_cut[482] = 1;
    tar_fixture::fix_checksum(sparse_cut, 0);
    Bytes long_link_unterminated = cat(
        {tar_fixture::ustar_record("././@LongLink", 'K', "00000000010"), Bytes(512, 'k'), good});

    struct Case {
        const char* what;
        Bytes archive;
        int end;
        size_t entries;
    };
    // `entries` counts what was complete before the walk ended. A cut at 700 falls inside the data
    // (0 entries), while one at 1024 falls right after it (1 entry, then no further header). The
    // pax size 4294967295 fits in 32 bits by itself, but rounding it up to whole records gives
    // 2^32.
    const std::vector<Case> cases = {
        {"a good archive", good, MTAR_ENULLRECORD, 1},
        {"bad checksum", bad_sum, MTAR_EBADCHKSUM, 0},
        {"size not octal (a letter)", not_octal, MTAR_EBADFIELD, 0},
        {"size not octal (an 8)", eight, MTAR_EBADFIELD, 0},
        {"cut inside the data", Bytes(good.begin(), good.begin() + 700), MTAR_EREADFAIL, 0},
        {"cut inside a header", Bytes(good.begin(), good.begin() + 300), MTAR_EREADFAIL, 0},
        {"no end marker", Bytes(good.begin(), good.begin() + 1024), MTAR_EREADFAIL, 1},
        {"empty file", {}, MTAR_EREADFAIL, 0},
        {"long name without its terminator", long_name_unterminated, MTAR_EBADNAME, 0},
        {"pax record longer than its header", pax_bad, MTAR_EBADNAME, 0},
        {"base-256 size of 512", b256_ok, MTAR_ENULLRECORD, 1},
        {"base-256 size of 2^32", b256_big, MTAR_EBADFIELD, 0},
        {"negative base-256 size", b256_negative, MTAR_EBADFIELD, 0},
        {"base-256 with a wrong marker", b256_marker, MTAR_EBADFIELD, 0},
        {"pax size with a letter", pax_then_good("11 size=5x\n"), MTAR_EBADFIELD, 0},
        {"pax size of 2^32", pax_then_good("19 size=4294967296\n"), MTAR_EBADFIELD, 0},
        {"pax size ending past 4 GiB", pax_then_good("19 size=4294967295\n"), MTAR_EBADFIELD, 0},
        {"sparse extension record missing", sparse_cut, MTAR_EREADFAIL, 0},
        {"long link name without its terminator", long_link_unterminated, MTAR_EBADNAME, 0},
    };
    auto got = on_device<std::vector<Listing>>([&] {
        std::vector<Listing> out;
        for (const auto& c : cases) {
            // Each case gets its own source and reader, so an error in one leaves no state for the
            // next, although all share one boot.
            Source s{&c.archive};
            mtar_t tar;
            mtar_init(&tar, &s, plain_read, nullptr, plain_seek, nullptr);
            out.push_back(walk(&tar, 512));
        }
        return out;
    });
    // Stops the test if the boot gave no results, as the loop indexes `got` by the case number.
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(got[i].end, cases[i].end) << cases[i].what << ": " << mtar_strerror(got[i].end);
        EXPECT_EQ(got[i].order.size(), cases[i].entries) << cases[i].what;
    }
}

// A pax extended header of these "key=value" records (each "LEN key=value\n", LEN counting
// itself), then an entry "s" with this data.
Bytes pax_entry(const std::vector<std::string>& keyvalues, const std::string& data) {
    std::string meta;
    for (const auto& kv : keyvalues) {
        // LEN counts its own digits, so it is searched for, starting from one digit, a space and a
        // newline. For "GNU.sparse.size=10" (18 characters) the first try is 21, but two digits
        // make 2 + 18 + 2 = 22, and 22 then agrees with itself.
        size_t len = kv.size() + 3;
        while (std::to_string(len).size() + kv.size() + 2 != len)
            len++;
        meta += std::to_string(len) + " " + kv + "\n";
    }
    auto padded = [](const std::string& t) {
        Bytes b(t.begin(), t.end());
        b.resize((b.size() + 511) / 512 * 512, 0);
        return b;
    };
    char meta_size[12], data_size[12];
    // Both sizes are taken before padding, so the reader does not treat the zero fill as records
    // or as file data.
    std::snprintf(meta_size, sizeof meta_size, "%011zo", meta.size());
    std::snprintf(data_size, sizeof data_size, "%011zo", data.size());
    return cat(
        {tar_fixture::ustar_record("PaxHeaders/s", 'x', meta_size),
         padded(meta),
         tar_fixture::ustar_record("GNUSparseFile.0/s", '0', data_size),
         padded(data)});
}

// The sparse maps of GNU tar's pax versions, expanded: stretches where the map puts them, zeros
// between them and after the last (the map's meaning in GNU tar's manual, "Sparse Formats").
TEST(TarReaderSparse, MapsOfEachPaxVersionExpandAndBadMapsAreBadFields) {
    const std::string v10 = "GNU.sparse.major=1", v10m = "GNU.sparse.minor=0";
    // Ten bytes from the map 2,3,6,1: "abc" at offsets 2 to 4, "d" at 6, and zeros elsewhere. The
    // first three cases describe this same file in different notations.
    const Bytes expanded = {0, 0, 'a', 'b', 'c', 0, 'd', 0, 0, 0};
    struct Case {
        const char* what;
        Bytes archive;
        int end;
        size_t entries;
    };
    // In the 1.0 row the map is part of the data: a count of 2 and two offset-length pairs, 10
    // characters padded to 512, with the stored bytes after it. The older forms keep the map in
    // the extended header. Among the bad rows, the stretch 6,1 ends at 7 in a file of size 6,
    // "abc" is one byte short of the 4 the map asks for, and 512 digits without a newline never
    // end a number.
    const std::vector<Case> cases = {
        {"1.0",
         cat(
             {pax_entry(
                  {v10, v10m, "GNU.sparse.name=s", "GNU.sparse.realsize=10"},
                  std::string("2\n2\n3\n6\n1\n") + std::string(512 - 10, '\0') + "abcd"),
              end_marker()}),
         MTAR_ENULLRECORD,
         1},
        {"0.1",
         cat(
             {pax_entry(
                  {"GNU.sparse.size=10", "GNU.sparse.numblocks=2", "GNU.sparse.map=2,3,6,1"},
                  "abcd"),
              end_marker()}),
         MTAR_ENULLRECORD,
         1},
        {"0.0",
         cat(
             {pax_entry(
                  {"GNU.sparse.size=10",
                   "GNU.sparse.numblocks=2",
                   "GNU.sparse.offset=2",
                   "GNU.sparse.numbytes=3",
                   "GNU.sparse.offset=6",
                   "GNU.sparse.numbytes=1"},
                  "abcd"),
              end_marker()}),
         MTAR_ENULLRECORD,
         1},
        {"a stretch past the expanded size",
         cat({pax_entry({"GNU.sparse.size=6", "GNU.sparse.map=2,3,6,1"}, "abcd"), end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"stretches out of order",
         cat({pax_entry({"GNU.sparse.size=10", "GNU.sparse.map=6,1,2,3"}, "abcd"), end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"stored data shorter than the map",
         cat({pax_entry({"GNU.sparse.size=10", "GNU.sparse.map=2,3,6,1"}, "abc"), end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"numbytes without an offset",
         cat({pax_entry({"GNU.sparse.size=10", "GNU.sparse.numbytes=1"}, "a"), end_marker()}),
         MTAR_EBADFIELD,
         0},
        // GNU tar refuses both ("Malformed extended header: excess GNU.sparse.offset")
        {"0.0 stretches without their count",
         cat(
             {pax_entry(
                  {"GNU.sparse.size=10", "GNU.sparse.offset=2", "GNU.sparse.numbytes=3"}, "abc"),
              end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"a 0.1 map of more stretches than its count",
         cat(
             {pax_entry(
                  {"GNU.sparse.size=10", "GNU.sparse.numblocks=1", "GNU.sparse.map=2,3,6,1"},
                  "abcd"),
              end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"a map with a trailing comma",
         cat({pax_entry({"GNU.sparse.size=10", "GNU.sparse.map=2,1,"}, "a"), end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"a 1.0 map running past the data",
         cat(
             {pax_entry({v10, v10m, "GNU.sparse.realsize=10"}, std::string(512, '1')),
              end_marker()}),
         MTAR_EBADFIELD,
         0},
        {"a 1.0 map with a letter",
         cat({pax_entry({v10, v10m, "GNU.sparse.realsize=10"}, "1\nx\n"), end_marker()}),
         MTAR_EBADFIELD,
         0},
    };
    auto got = on_device<std::vector<Listing>>([&] {
        std::vector<Listing> out;
        for (const auto& c : cases) {
            Source src{&c.archive};
            mtar_t tar;
            mtar_init(&tar, &src, plain_read, nullptr, plain_seek, nullptr);
            // Three bytes at a time gives 0 0 a, then b c 0, then d 0 0, then a last single zero.
            out.push_back(walk(&tar, 3)); // pieces that cut across stretches and holes
        }
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(got[i].end, cases[i].end) << cases[i].what << ": " << mtar_strerror(got[i].end);
        // An ASSERT, because the lines below use order[0] and entries.begin(), which need at least
        // one entry.
        ASSERT_EQ(got[i].order.size(), cases[i].entries) << cases[i].what;
        if (cases[i].entries) {
            // Only the first case carries GNU.sparse.name, which replaces the name in the header;
            // the others keep the stored "GNUSparseFile.0/s".
            EXPECT_EQ(got[i].order[0], i == 0 ? "s" : "GNUSparseFile.0/s") << cases[i].what;
            EXPECT_EQ(got[i].entries.begin()->second.type, '0') << cases[i].what;
            EXPECT_EQ(got[i].entries.begin()->second.data, expanded) << cases[i].what;
        }
    }
}

TEST(TarReaderNames, PrefixFieldOnlyWithThePosixMagicAndOldDirectories) {
    // a POSIX record with prefix "dir/sub" and name "file": the path is dir/sub/file
    Bytes posix = tar_fixture::ustar_record("file", '0', "00000000000");
    // Offset 345 is the ustar prefix field. The record's checksum covers it and has to be renewed
    // after the edit.
    std::memcpy(posix.data() + 345, "dir/sub", 7);
    tar_fixture::fix_checksum(posix, 0);
    // the GNU magic "ustar  " keeps other data at offset 345: no prefix
    Bytes gnu = posix;
    // The copy still holds "dir/sub" at offset 345, so a reader that ignored the difference in
    // magic would return "dir/sub/gnufile".
    std::memcpy(gnu.data() + 257, "ustar  \0", 8);
    std::memcpy(gnu.data(), "gnufile", 7);
    tar_fixture::fix_checksum(gnu, 0);
    // an old-style directory: type '0' (or empty) with a trailing "/"
    Bytes v7dir = tar_fixture::ustar_record("olddir/", '\0', "00000000000");
    // Clearing the magic and version makes this a v7 header, where only the trailing "/" tells a
    // directory from a file.
    std::memset(v7dir.data() + 257, 0, 8);
    tar_fixture::fix_checksum(v7dir, 0);
    Bytes archive = cat({posix, gnu, v7dir, end_marker()});
    auto all = read_archive(archive, Packing::Plain, {512});
    ASSERT_EQ(all.size(), 1u);
    Listing& l = all[0];
    EXPECT_EQ(l.end, MTAR_ENULLRECORD);
    EXPECT_EQ(l.order, (std::vector<std::string>{"dir/sub/file", "gnufile", "olddir"}));
    // The type comes back as '5' although the header's type byte is NUL, so the reader has derived
    // it from the name.
    EXPECT_EQ(l.entries["olddir"].type, '5');
    EXPECT_EQ(l.entries["dir/sub/file"].type, '0');
}

// ---- the writer, read back by GNU tar ----

TEST(TarWriter, GnuTarListsAndExtractsWhatItWrites) {
    tar_fixture::TempDir dir;
    // 217 characters, too long for the 100-byte name field alone. Split at the last "/", it is 122
    // characters of prefix and 94 of name, within the ustar limits of 155 and 100.
    std::string long_name = "w/" + std::string(120, 'x') + "/" + std::string(90, 'y') + ".dat";
    // 1300 is two records and 276 bytes, so the writer has to pad the last one.
    Bytes payload(1300);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = uint8_t(i * 7);
    Bytes archive = on_device<Bytes>([&] {
        struct Sink {
            Bytes out;
        } sink;
        mtar_t tar;
        // Only the write callback is given: the calls below append and do not read or seek. The
        // lambda captures nothing, so that it converts to a plain function pointer, and it finds
        // the sink through the stream pointer.
        mtar_init(
            &tar,
            &sink,
            nullptr,
            [](mtar_t* t, const void* d, unsigned n) {
                auto* s = static_cast<Sink*>(t->stream);
                s->out.insert(
                    s->out.end(),
                    static_cast<const uint8_t*>(d),
                    static_cast<const uint8_t*>(d) + n);
                return int(n);
            },
            nullptr,
            nullptr);
        // The order is part of the format: a header first, then exactly the bytes it announced,
        // here 1000 + 300 = 1300. Neither piece ends on a record boundary, so padding may come
        // only once the entry is complete. The chain stops at the first failure, and the empty
        // result then fails the ASSERT below.
        bool ok = mtar_write_dir_header(&tar, "w") == MTAR_ESUCCESS &&
                  mtar_write_file_header(&tar, "w/empty", 0) == MTAR_ESUCCESS &&
                  mtar_write_file_header(&tar, long_name.c_str(), 1300) == MTAR_ESUCCESS &&
                  mtar_write_data(&tar, payload.data(), 1000) == MTAR_ESUCCESS &&
                  mtar_write_data(&tar, payload.data() + 1000, 300) == MTAR_ESUCCESS &&
                  mtar_finalize(&tar) == MTAR_ESUCCESS;
        return ok ? sink.out : Bytes{};
    });
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive.size() % 512, 0u);
    tar_fixture::write_file(dir.path + "/w.tar", archive);
    std::string out = dir.path + "/out";
    // GNU tar is the judge here: a nonzero exit status stops the test before the files are
    // compared.
    ASSERT_EQ(
        std::system(("mkdir -p " + out + " && tar -xf " + dir.path + "/w.tar -C " + out).c_str()),
        0);
    EXPECT_EQ(tar_fixture::read_file(out + "/" + long_name), payload);
    struct stat st;
    EXPECT_EQ(stat((out + "/w/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// ---- the decoders' own edges ----

Bytes zlib_wrapped(const Bytes& in, int window_bits) {
    // window_bits selects the wrapper, by zlib's convention: 31 (15 + 16) writes gzip, 15 writes a
    // zlib header, and -15 writes raw deflate. The same text can thus be packed in three ways that
    // differ only in their framing.
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // The spare 128 bytes hold the wrapper and any slight growth of small inputs, so a single call
    // with Z_FINISH can end the stream.
    Bytes out(in.size() + 128);
    zs.next_in = const_cast<uint8_t*>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(CompressDecoder, GzipEndsShortThenZeroAndRefusesOtherWrappers) {
    Bytes text(3000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = uint8_t('a' + i % 26);
    Bytes gz = zlib_wrapped(text, 31);
    Bytes zl = zlib_wrapped(text, 15);
    Bytes raw = zlib_wrapped(text, -15);
    struct Out {
        int32_t first, second, third;
        size_t tell;
        bool seek_same;
        Bytes data;
        int32_t zlib_read, raw_read;
    };
    // Results are collected here during the boot and checked on the host afterwards.
    Out o{};
    auto run = vela_test::boot_with_body([&] {
        Source s{&gz};
        CompressStreamDecoder* d =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &s);
        o.data.resize(4000);
        o.first = compress_stream_decoder_read(d, o.data.data(), 1000);
        o.seek_same = compress_stream_decoder_seek(d, 1000);
        // Asks for 3000 bytes when 2000 are left. Gzip data marks its own end, so the decoder can
        // return a short count, and the next read returns 0 with the position still at 3000.
        o.second = compress_stream_decoder_read(d, o.data.data() + 1000, 3000);
        o.third = compress_stream_decoder_read(d, o.data.data() + 4000 - 1, 1);
        o.tell = compress_stream_decoder_tell(d);
        compress_stream_decoder_free(d);
        // Drops the unused tail of the 4000-byte buffer so that the whole vector can be compared
        // with `text`.
        o.data.resize(3000);
        // The decoder is the gzip one for both inputs; each gets a fresh source, so the failure of
        // the first cannot affect the second.
        for (const Bytes* b : {&zl, &raw}) {
            Source t{b};
            CompressStreamDecoder* e =
                compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &t);
            uint8_t buf[64];
            (b == &zl ? o.zlib_read : o.raw_read) = compress_stream_decoder_read(e, buf, 64);
            compress_stream_decoder_free(e);
        }
    });
    ASSERT_TRUE(run.body_returned) << run.log;
    EXPECT_EQ(o.first, 1000);
    EXPECT_TRUE(o.seek_same) << "seeking to the current position reads nothing";
    EXPECT_EQ(o.second, 2000) << "short at the end of the data";
    EXPECT_EQ(o.third, 0);
    EXPECT_EQ(o.tell, 3000u);
    EXPECT_EQ(o.data, text);
    EXPECT_EQ(o.zlib_read, -1);
    EXPECT_EQ(o.raw_read, -1);
    auto m = vela_test::messages(run.log);
    EXPECT_NE(
        vela_test::find_message(m, "gz_read: inflate returned -3 (incorrect header check)"),
        std::string::npos)
        << run.log;
}

TEST(CompressDecoder, HeatshrinkReadPastTheEndFailsAndSeekSkips) {
    Bytes text(5000);
    // The pattern repeats every 251 bytes, so a position wrong by 256 or 512 would still give
    // different bytes.
    for (size_t i = 0; i < text.size(); i++)
        text[i] = uint8_t(i % 251);
    Bytes hs = hsds::encode(text, 10, 4);
    Bytes cut(hs.begin(), hs.begin() + long(hs.size() / 2));
    struct Out {
        bool seek;
        size_t tell;
        int32_t rest, past, cut_read;
        Bytes tail;
    };
    Out o = on_device<Out>([&] {
        Out out{};
        // The first two values have to be those passed to hsds::encode above, as this bare stream
        // has no header to take them from.
        CompressConfigHeatshrink cfg{10, 4, 100};
        Source s{&hs};
        CompressStreamDecoder* d =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, source_read, &s);
        // Skips by decoding 4000 bytes and discarding them. The 1000 bytes read next are therefore
        // exactly the rest of the text.
        out.seek = compress_stream_decoder_seek(d, 4000);
        out.tell = compress_stream_decoder_tell(d);
        out.tail.resize(1000);
        out.rest = compress_stream_decoder_read(d, out.tail.data(), 1000);
        uint8_t one;
        // Here the end is an error, unlike the gzip decoder's 0, so a caller has to know how many
        // bytes to ask for.
        out.past = compress_stream_decoder_read(d, &one, 1);
        compress_stream_decoder_free(d);
        Source c{&cut};
        d = compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, source_read, &c);
        Bytes all(5000);
        // The result is -1 for the whole request, even though the first half of the stream could
        // be decoded.
        out.cut_read = compress_stream_decoder_read(d, all.data(), all.size());
        compress_stream_decoder_free(d);
        return out;
    });
    EXPECT_TRUE(o.seek);
    EXPECT_EQ(o.tell, 4000u);
    EXPECT_EQ(o.rest, 1000);
    EXPECT_EQ(o.tail, Bytes(text.begin() + 4000, text.end()));
    EXPECT_EQ(o.past, -1) << "no byte is left";
    EXPECT_EQ(o.cut_read, -1) << "a stream cut short";
}

TEST(CompressDecoder, BackwardSeekIsAFailedCheck) {
    Bytes hs = hsds::encode(Bytes(100, 'z'), 8, 4);
    // Calls boot_with_body directly, because on_device would count a body that does not return as
    // a failure.
    auto r = vela_test::boot_with_body([&] {
        CompressConfigHeatshrink cfg{8, 4, 64};
        Source s{&hs};
        CompressStreamDecoder* d =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, source_read, &s);
        uint8_t buf[50];
        compress_stream_decoder_read(d, buf, 50);
        // 10 lies behind the 50 bytes already decoded. The device is expected to halt here, so
        // nothing follows to free the decoder.
        compress_stream_decoder_seek(d, 10);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

} // namespace
