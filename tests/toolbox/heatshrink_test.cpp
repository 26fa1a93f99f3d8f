// The heatshrink decoder (platform/heatshrink) and the archive encoder (tools/hsds_pack): a
// known vector, and data our encoder writes decoded both by the independent decoder of the npm
// package heatshrink-ts and by ours on the simulated device.
#include <vela_test.h>

#include <heatshrink_decoder.h>
#include <hsds_encoder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The result comes back through a reference captured by the body. If the body does not return, the
// EXPECT records a failure but does not stop the test, and the caller gets a value-initialized T,
// so callers assert on the size before they index.
template <typename T> T on_device(std::function<T()> fn) {
    T value{};
    auto r = vela_test::boot_with_body([&] { value = fn(); });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return value;
}

// `ok` becomes true only when finish reports done after all input was taken. After an error `data`
// still holds what was decoded up to that point.
struct Decoded {
    bool ok = false;
    Bytes data;
};

// Our decoder, fed `chunk` bytes per sink and polled into `out_chunk`-byte pieces.
Decoded decode(
    const Bytes& in,
    uint8_t w,
    uint8_t l,
    size_t chunk,
    size_t out_chunk,
    uint16_t input_buffer = 256) {
    Decoded d;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, w, l);
    if (!hsd)
        return d;
    size_t pos = 0;
    std::vector<uint8_t> piece(out_chunk);
    // Each round sinks at most one piece and then polls until no more output is pending. The sink
    // may take less than it was offered, so `pos` moves by `taken`: with the 256-byte input
    // buffer, an offer of 333 bytes cannot be taken whole.
    for (;;) {
        if (pos < in.size()) {
            size_t taken = 0;
            size_t n = std::min(chunk, in.size() - pos);
            if (heatshrink_decoder_sink(hsd, in.data() + pos, n, &taken) < 0)
                break;
            pos += taken;
        }
        HSD_poll_res pr;
        do {
            size_t got = 0;
            pr = heatshrink_decoder_poll(hsd, piece.data(), piece.size(), &got);
            // Only the first `got` bytes of the piece belong to this poll; the rest is left over
            // from an earlier one.
            d.data.insert(d.data.end(), piece.begin(), piece.begin() + long(got));
        } while (pr == HSDR_POLL_MORE);
        if (pr < 0)
            break;
        // Finish is asked only once the input is used up. Any answer but done leads to another
        // round that skips the sink and only polls.
        if (pos == in.size() && heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            d.ok = true;
            break;
        }
    }
    // The error breaks arrive here too, so the decoder is released on each path after a successful
    // alloc.
    heatshrink_decoder_free(hsd);
    return d;
}

// Encoded with window 8 and look-ahead 4. It serves in both directions: as input for our decoder
// and as the exact output expected of the encoder.
const Bytes this_is_a_test = {
    0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08, 0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};

TEST(Heatshrink, KnownVectorDecodesInAnyPieces) {
    struct Case {
        size_t chunk, out_chunk;
    };
    // The pairs move the piece borders around: all 14 input bytes at once, single bytes in and
    // out, sizes that do not divide the data, and an output piece exactly as long as the
    // 14-character text.
    const std::vector<Case> cases = {{14, 64}, {1, 1}, {3, 2}, {5, 14}};
    auto got = on_device<std::vector<Decoded>>([&] {
        std::vector<Decoded> out;
        for (const auto& c : cases)
            out.push_back(decode(this_is_a_test, 8, 4, c.chunk, c.out_chunk));
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    const std::string text = "this is a test";
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_TRUE(got[i].ok) << "sink " << cases[i].chunk << ", poll " << cases[i].out_chunk;
        EXPECT_EQ(std::string(got[i].data.begin(), got[i].data.end()), text)
            << "sink " << cases[i].chunk << ", poll " << cases[i].out_chunk;
    }
}

TEST(Heatshrink, SizesOutOfRangeAreRefused) {
    struct Case {
        uint16_t input;
        uint8_t w, l;
        bool ok;
    };
    // The accepted rows sit on the limits: window 4 to 15, look-ahead 3 up to one less than the
    // window. The refused rows step just over them, and the last one has an empty input buffer.
    const std::vector<Case> cases = {
        {64, 8, 4, true},
        {64, 4, 3, true},
        {64, 15, 14, true},
        {64, 3, 2, false},
        {64, 16, 4, false},
        {64, 8, 2, false},
        {64, 8, 8, false},
        {0, 8, 4, false},
    };
    auto got = on_device<std::vector<bool>>([&] {
        std::vector<bool> out;
        for (const auto& c : cases) {
            heatshrink_decoder* d = heatshrink_decoder_alloc(c.input, c.w, c.l);
            out.push_back(d != nullptr);
            // Refused sizes reach this call with a null pointer, so the test also depends on the
            // free accepting one.
            heatshrink_decoder_free(d);
        }
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], cases[i].ok) << "input " << cases[i].input << " window "
                                       << int(cases[i].w) << " look-ahead " << int(cases[i].l);
}

TEST(Heatshrink, EncoderWritesTheKnownVectorAndTheArchiveHeader) {
    const std::string text = "this is a test";
    EXPECT_EQ(hsds::encode(Bytes(text.begin(), text.end()), 8, 4), this_is_a_test);

    // Two different letters offer nothing to refer back to, so both are literals of 9 bits: 18
    // bits, which fill 3 bytes after the 7-byte header. The size assertion comes first because the
    // slices below need those 7 bytes.
    Bytes a = hsds::encode_archive({'a', 'b'}, 10, 5);
    ASSERT_GE(a.size(), 7u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 7), (Bytes{'H', 'S', 'D', 'S', 1, 10, 5}));
    // two literals, a 1 bit and 8 bits each: 1 01100001 1 01100010, padded with 0 bits
    EXPECT_EQ(Bytes(a.begin() + 7, a.end()), (Bytes{0xB0, 0xD8, 0x80}));
}

// ---- the oracle ----

std::string oracle_dir() {
    return HEATSHRINK_ORACLE_DIR;
}

// Both node and the installed package are needed. The test that uses this skips itself when either
// is missing instead of failing.
bool oracle_ready() {
    struct stat st;
    return system("node --version >/dev/null 2>&1") == 0 &&
           stat((oracle_dir() + "/node_modules/heatshrink-ts").c_str(), &st) == 0;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// What heatshrink-ts makes of our encoder's data.
Bytes oracle_decode(const Bytes& encoded, unsigned w, unsigned l) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/hs_oracle_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    write_file(in, encoded);
    std::string cmd = "node " + oracle_dir() + "/decode.js " + std::to_string(w) + " " +
                      std::to_string(l) + " " + in + " " + out;
    Bytes result;
    // A failed run leaves the result empty. No sample is empty, so the comparison in the test then
    // fails rather than passing by accident.
    if (system(cmd.c_str()) == 0)
        result = read_file(out);
    // rmdir removes only empty directories, so both files have to go first.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
    return result;
}

struct Sample {
    std::string name;
    Bytes data;
};

// The fixed seed gives the same bytes on every run. The order matters: the test picks out the text
// as index 1 and the zeros as index 2 for its size checks.
std::vector<Sample> samples() {
    std::mt19937 rng(1234);
    Bytes random(6000);
    for (auto& b : random)
        b = uint8_t(rng());
    std::string text;
    for (int i = 0; i < 400; i++)
        text += "line " + std::to_string(i % 37) + ": the quick brown fox\n";
    Bytes zeros(5000, 0);
    Bytes mixed;
    for (int i = 0; i < 3000; i++)
        mixed.push_back(uint8_t(i % 7 == 0 ? rng() : i % 13));
    return {
        {"random", random},
        {"text", Bytes(text.begin(), text.end())},
        {"zeros", zeros},
        {"mixed", mixed},
        {"one byte", {0x42}}};
}

struct Sizes {
    unsigned w, l;
};

class HeatshrinkOracle : public ::testing::TestWithParam<Sizes> {};

TEST_P(HeatshrinkOracle, BothDecodersGiveBackWhatTheEncoderWrote) {
    const Sizes s = GetParam();
    if (!oracle_ready())
        GTEST_FAIL() << "node or the npm package heatshrink-ts is missing (scripts/setup.sh "
                        "installs them in "
                     << oracle_dir() << ")";
    std::vector<Sample> all = samples();
    std::vector<Bytes> encoded;
    for (const auto& sample : all) {
        encoded.push_back(hsds::encode(sample.data, s.w, s.l));
        EXPECT_EQ(oracle_decode(encoded.back(), s.w, s.l), sample.data)
            << sample.name << " through heatshrink-ts";
    }
    // repetitive data must actually have been compressed
    EXPECT_LT(encoded[2].size(), all[2].data.size() / 4) << "zeros";
    if (s.w >= 8) { // the text repeats at distances above 16 bytes
        EXPECT_LT(encoded[1].size(), all[1].data.size() / 2) << "text";
    }
    auto got = on_device<std::vector<Decoded>>([&] {
        std::vector<Decoded> out;
        for (const auto& e : encoded)
            out.push_back(decode(e, uint8_t(s.w), uint8_t(s.l), 333, 1000));
        return out;
    });
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_TRUE(got[i].ok) << all[i].name;
        EXPECT_EQ(got[i].data, all[i].data) << all[i].name << " through our decoder";
    }
}

// The pairs include the smallest accepted sizes (4, 3), the largest window (15), and a look-ahead
// just one below its window (12, 11).
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    HeatshrinkOracle,
    ::testing::Values(
        Sizes{4, 3}, Sizes{8, 4}, Sizes{10, 5}, Sizes{13, 6}, Sizes{15, 7}, Sizes{12, 11}),
    [](const auto& info) {
        return "w" + std::to_string(info.param.w) + "l" + std::to_string(info.param.l);
    });

} // namespace
