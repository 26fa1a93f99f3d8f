// The toolbox's small utilities on the simulated device: CRC-32 against zlib, integer and hex
// parsing, paths, the bit reader, run-length decoding, the kernels and the cycle-counter timer.
#include <vela_test.h>
#include <vela_test_early.h>

#include <bit_queue.h>
#include <crc32_calc.h>
#include <dsp.h>
#include <hex.h>
#include <path.h>
#include <precise_timer.h>
#include <rle.h>
#include <strint.h>

#include <sim/core.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using vela_test::boot_with_body;

// Runs fn as the body of a simulated boot and carries its result out through a local captured by
// reference. T must be default-constructible: if the body never returns, the check only records a
// failure and the default value comes back. Callers that index into a returned list therefore
// assert its size first.
template <typename T> T on_device(std::function<T()> fn) {
    T value{};
    auto r = boot_with_body([&] { value = fn(); });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return value;
}

// ---- CRC-32 ----

TEST(Crc32, KnownTexts) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    // The same rows are read twice, on the device to compute and on the host to compare, so
    // results must keep this order.
    const std::vector<Case> cases = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926}, // the CRC-32 check value
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    auto got = on_device<std::vector<uint32_t>>([&] {
        std::vector<uint32_t> out;
        for (const auto& c : cases)
            out.push_back(crc32_calc_buffer(0, c.text, std::strlen(c.text)));
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], cases[i].crc) << '"' << cases[i].text << '"';
}

// Each buffer is hashed once in a single call and once in two calls, where the first call's result
// seeds the second. Both must equal zlib's value, which shows that a returned CRC can be passed
// back in without any adjustment.
TEST(Crc32, EqualsZlibOnRandomBuffersAndContinues) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(20241224);
    std::vector<std::vector<uint8_t>> buffers;
    // Size 1 matters for the split: 1 / 3 is 0, so the first call gets no bytes and must hand its
    // seed back unchanged. The odd sizes leave pieces that are not a multiple of four, such as 2
    // and 5 bytes for size 7.
    for (size_t size : {1u, 7u, 512u, 4093u, 65536u}) {
        std::vector<uint8_t> b(size);
        for (auto& x : b)
            x = uint8_t(rng());
        buffers.push_back(b);
    }
    struct Got {
        std::vector<uint32_t> whole, split;
    };
    Got got = on_device<Got>([&] {
        Got g;
        for (const auto& b : buffers) {
            g.whole.push_back(crc32_calc_buffer(0, b.data(), b.size()));
            // Despite its name this is a third, so the two pieces differ in length: 512 bytes
            // split into 170 and 342.
            size_t half = b.size() / 3;
            uint32_t c = crc32_calc_buffer(0, b.data(), half);
            g.split.push_back(crc32_calc_buffer(c, b.data() + half, b.size() - half));
        }
        return g;
    });
    ASSERT_EQ(got.whole.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); i++) {
        uint32_t expected = uint32_t(::crc32(0, buffers[i].data(), uInt(buffers[i].size())));
        EXPECT_EQ(got.whole[i], expected) << buffers[i].size() << " bytes";
        EXPECT_EQ(got.split[i], expected) << buffers[i].size() << " bytes, in two calls";
    }
}

// ---- integers ----

TEST(Strint, Table) {
    // On an error row, value and end are not compared; the zeros there only fill the fields.
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t end; // characters consumed on success
    };
    // Base 0 picks the base from the prefix, while an explicit base 10 reads "017" as 17. The end
    // counts skipped blanks and the sign: "  \t+42x" has three blanks, a plus and two digits, so
    // 6. A stray character after at least one digit ends the number without an error, which is why
    // "019" in base 0 gives 1 with 2 characters used. In base 36 "zz" is 35 * 36 + 35 = 1295.
    const std::vector<Case> cases = {
        {"12:34", 10, StrintParseNoError, 12, 2},
        {"-5", 10, StrintParseSignError, 0, 0},
        {"+-5", 10, StrintParseSignError, 0, 0},
        {"++5", 0, StrintParseSignError, 0, 0},
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        {"  \t+42x", 0, StrintParseNoError, 42, 6},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0XfF", 16, StrintParseNoError, 255, 4},
        {"ff", 16, StrintParseNoError, 255, 2},
        {"0b1011", 0, StrintParseNoError, 11, 6},
        {"017", 0, StrintParseNoError, 15, 3},
        {"019", 0, StrintParseNoError, 1, 2}, // 9 is not an octal digit
        {"017", 10, StrintParseNoError, 17, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"  :", 10, StrintParseAbsentError, 0, 0},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
        {"zz", 36, StrintParseNoError, 1295, 2},
    };
    struct Out {
        StrintParseError error;
        uint32_t value;
        size_t end;
    };
    auto got = on_device<std::vector<Out>>([&] {
        std::vector<Out> out;
        for (const auto& c : cases) {
            // A marker that no row expects as a value, so a store made on an error path shows up
            // in the comparison below.
            uint32_t v = 0xDEADBEEF;
            char* end = nullptr;
            StrintParseError e = strint_to_uint32(c.text, &end, &v, c.base);
            // The end pointer is turned into an offset here, with 0 standing for a pointer left
            // null.
            out.push_back({e, v, end ? size_t(end - c.text) : 0});
        }
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const auto& c = cases[i];
        EXPECT_EQ(got[i].error, c.error) << '"' << c.text << "\" base " << int(c.base);
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(got[i].value, c.value) << c.text;
            EXPECT_EQ(got[i].end, c.end) << c.text;
        } else {
            EXPECT_EQ(got[i].value, 0xDEADBEEFu) << c.text << ": nothing stored on error";
        }
    }
}

// ---- hexadecimal ----

TEST(Hex, Table) {
    // On failure the bytes field still counts: it lists the pairs decoded before the bad one.
    struct Case {
        const char* text;
        bool result;
        std::vector<uint8_t> bytes; // what lands in the output (the rest stays 0xEE)
    };
    // Characters are taken in pairs. One left over at the end is ignored once a pair has been
    // decoded, so "0a1" succeeds with 0x0A, but "a" alone fails because there was no pair. "0aZ1"
    // fails at its second pair and leaves 0x0A in the output.
    const std::vector<Case> cases = {
        {"00112233445566778899aabbccddeeFF:",
         true,
         {0x00,
          0x11,
          0x22,
          0x33,
          0x44,
          0x55,
          0x66,
          0x77,
          0x88,
          0x99,
          0xAA,
          0xBB,
          0xCC,
          0xDD,
          0xEE,
          0xFF}},
        {"", false, {}},
        {"a", false, {}},
        {"0a1", true, {0x0A}},
        {"0aZ1", false, {0x0A}},
        {"g0", false, {}},
        {"7f80", true, {0x7F, 0x80}},
    };
    struct Out {
        bool result;
        std::vector<uint8_t> buf;
    };
    auto got = on_device<std::vector<Out>>([&] {
        std::vector<Out> out;
        for (const auto& c : cases) {
            uint8_t buf[20];
            // The decoder is given no output length, so the whole buffer is prefilled and later
            // compared, including the bytes behind the decoded ones. The longest row writes 16 of
            // the 20.
            std::memset(buf, 0xEE, sizeof buf);
            bool r = hex_chars_to_uint8(c.text, buf);
            out.push_back({r, std::vector<uint8_t>(buf, buf + sizeof buf)});
        }
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const auto& c = cases[i];
        EXPECT_EQ(got[i].result, c.result) << '"' << c.text << '"';
        // Builds the full expected buffer: the marker everywhere, then the decoded bytes over its
        // start.
        std::vector<uint8_t> expected(20, 0xEE);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin());
        EXPECT_EQ(got[i].buf, expected) << '"' << c.text << '"';
    }
}

// ---- paths ----

TEST(Path, JoinCleanUpAndDirname) {
    auto got = on_device<std::vector<std::string>>([] {
        std::vector<std::string> out;
        // One string serves as the output of every call, and each call replaces what the previous
        // one left. The text is therefore copied into a std::string after each step, and the
        // device string is freed before the body ends.
        VelaString* s = vela_string_alloc();
        // Blanks around both parts go, and so does the slash at the end of the second part;
        // exactly one slash joins them.
        path_concat(" /ext/ ", "\tfonts/a.font/ ", s);
        out.push_back(vela_string_get_cstr(s));
        // With an empty second part the joining slash stays, giving "/ext/".
        path_concat("/ext", "", s);
        out.push_back(vela_string_get_cstr(s));
        path_concat("/ext//", "//b//", s);
        out.push_back(vela_string_get_cstr(s));
        // With no slash in the path there is no folder to cut out, and the name comes back whole.
        path_extract_dirname("update.json", s);
        out.push_back(vela_string_get_cstr(s));
        path_extract_dirname("/ext/a/b.json", s);
        out.push_back(vela_string_get_cstr(s));
        // The line ending and the last slash are stripped before the cut, so "dir" counts as the
        // last name and "/ext/a" remains.
        path_extract_dirname("/ext/a/dir/\r\n", s);
        out.push_back(vela_string_get_cstr(s));
        vela_string_set_str(s, " \t/ext/x///\n");
        path_cleanup(s);
        out.push_back(vela_string_get_cstr(s));
        vela_string_free(s);
        return out;
    });
    const std::vector<std::string> expected = {
        "/ext/fonts/a.font", "/ext/", "/ext/b", "update.json", "/ext/a", "/ext/a", "/ext/x"};
    EXPECT_EQ(got, expected);
}

// ---- bit reader ----

TEST(BitQueue, FieldsMostSignificantFirstAndShortAtTheEnd) {
    struct Out {
        std::vector<uint32_t> values;
        std::vector<bool> ends;
    };
    Out got = on_device<Out>([] {
        Out o;
        static const uint8_t bytes[] = {0xA5, 0x0F};
        BitQ q;
        bit_queue_init(&q, bytes, 16);
        // The bits of A5 0F are read as A, then 5 and 0 across the byte border as 0x50, then F.
        // The end is reported only after the third read, when all 16 bits are used.
        for (uint8_t w : {4, 8, 4}) {
            o.values.push_back(bit_queue_read(&q, w));
            o.ends.push_back(bit_queue_end(&q));
        }
        o.values.push_back(bit_queue_read(&q, 3)); // nothing left
        static const uint8_t word[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
        // The size is in bits and need not fill the last byte: 36 is four bytes and half of the
        // fifth. Initialising again also resets the position of the used-up queue.
        bit_queue_init(&q, word, 36); // the last byte counts 4 bits only
        o.values.push_back(bit_queue_read(&q, 32));
        // 4 bits left, but a step that begins inside the size takes what its byte holds
        o.values.push_back(bit_queue_read(&q, 8));
        o.ends.push_back(bit_queue_end(&q));
        return o;
    });
    EXPECT_EQ(got.values, (std::vector<uint32_t>{0xA, 0x50, 0xF, 0, 0x12345678, 0x9A}));
    // Four flags stand against six values, because the 3-bit read past the end and the 32-bit read
    // record no flag.
    EXPECT_EQ(got.ends, (std::vector<bool>{false, false, true, true}));
}

// ---- run-length decoding ----

TEST(Rle, RunsLiteralsAndBadInput) {
    // A control byte below 0x80 repeats the next block that many times; with the top bit set, its
    // low seven bits count literal blocks. So 0x03 0xAB gives three bytes AB, and 0x82 copies the
    // two bytes that follow. Counts are in blocks of blk bytes: with blk 2, 0x02 0x12 0x34 gives
    // 12 34 12 34.
    struct Case {
        const char* what;
        std::vector<uint8_t> src;
        size_t dest_len;
        size_t blk;
        bool ok;
        std::vector<uint8_t> out;
    };
    const std::vector<Case> cases = {
        {"repeat and literal",
         {0x03, 0xAB, 0x82, 0x01, 0x02},
         16,
         1,
         true,
         {0xAB, 0xAB, 0xAB, 0x01, 0x02}},
        {"two-byte blocks",
         {0x02, 0x12, 0x34, 0x81, 0x56, 0x78},
         16,
         2,
         true,
         {0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},
        {"exactly fills", {0x04, 0x00}, 4, 1, true, {0, 0, 0, 0}},
        {"overflows the output", {0x05, 0x00}, 4, 1, false, {}},
        {"literal past the input", {0x83, 0x01, 0x02}, 16, 1, false, {}},
        {"repeat without its block", {0x02}, 16, 1, false, {}},
        {"empty input", {}, 16, 1, true, {}},
    };
    struct Out {
        bool ok;
        std::vector<uint8_t> out;
    };
    auto got = on_device<std::vector<Out>>([&] {
        std::vector<Out> out;
        for (const auto& c : cases) {
            // data() of an empty vector may be null, so the empty row passes a real address with
            // length 0.
            static const uint8_t none[1] = {0};
            // The vector is four bytes longer than the length given to the decoder, so a short
            // overrun would still land in memory the test owns.
            std::vector<uint8_t> dest(c.dest_len + 4, 0xEE);
            // No row produces 999 bytes, so a success that leaves the length unset fails the
            // comparison.
            size_t len = 999;
            bool ok = rle_decompress(
                c.src.empty() ? none : c.src.data(),
                c.src.size(),
                dest.data(),
                c.dest_len,
                c.blk,
                &len);
            // On failure the length is not used and the output is dropped; only the returned flag
            // is compared for those rows.
            dest.resize(ok ? len : 0);
            out.push_back({ok, dest});
        }
        return out;
    });
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(got[i].ok, cases[i].ok) << cases[i].what;
        if (cases[i].ok) {
            EXPECT_EQ(got[i].out, cases[i].out) << cases[i].what;
        }
    }
}

// ---- filters and kernels ----

TEST(Dsp, LowPassAndSubpixelKernel) {
    struct Out {
        float lp1, lp2;
        std::vector<float> k;
        bool normalized;
        std::vector<float> k0;
    };
    Out got = on_device<Out>([] {
        Out o;
        // The last argument weighs the previous output: 0.75 * 0 + 0.25 * 10 = 2.5. Feeding that
        // back in gives 0.75 * 2.5 + 0.25 * 10 = 4.375.
        o.lp1 = dsp_low_pass(10.0f, 0.0f, 0.75f);
        o.lp2 = dsp_low_pass(10.0f, 2.5f, 0.75f);
        float k[9];
        dsp_2d_kernel_subpixel_translate(3, k, -0.25f, -0.5f);
        o.k.assign(k, k + 9);
        // Has to run before k is filled again for the zero shift. The four weights 0.375, 0.125,
        // 0.375 and 0.125 add up to 1.
        o.normalized = dsp_2d_kernel_is_normalized(3, k);
        dsp_2d_kernel_subpixel_translate(3, k, 0.0f, 0.0f);
        o.k0.assign(k, k + 9);
        return o;
    });
    EXPECT_FLOAT_EQ(got.lp1, 2.5f);
    EXPECT_FLOAT_EQ(got.lp2, 4.375f);
    // fx = 0.25, fy = 0.5: centre 0.375, right 0.125, below 0.375, diagonal 0.125
    const std::vector<float> k = {0, 0, 0, 0, 0.375f, 0.125f, 0, 0.375f, 0.125f};
    ASSERT_EQ(got.k.size(), 9u);
    for (size_t i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(got.k[i], k[i]) << "entry " << i;
    EXPECT_TRUE(got.normalized);
    const std::vector<float> identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // Exact comparison works here because 0 and 1 have exact float values; the fractions above use
    // the tolerant form.
    EXPECT_EQ(got.k0, identity);
}

TEST(Dsp, KernelApplyShiftsAndBlendsPixels) {
    // A 4x3 source (4 bytes per pixel): every byte of pixel (x, y) is 16 * (x + 4 * y).
    // The translation kernel for (-0.5, 0) averages each pixel with its right neighbour.
    std::vector<uint8_t> got = on_device<std::vector<uint8_t>>([] {
        // The largest pixel value is 16 * 11 = 176, so each one fits its byte and all twelve
        // differ.
        uint8_t src_px[4 * 3 * 4];
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
                std::memset(src_px + (y * 4 + x) * 4, 16 * (x + 4 * y), 4);
        uint8_t dst_px[2 * 1 * 4];
        // The fill is 85, which is neither expected result, so a destination byte that is not
        // written shows up.
        std::memset(dst_px, 0x55, sizeof dst_px);
        float k[9];
        dsp_2d_kernel_subpixel_translate(3, k, -0.5f, 0.0f);
        DspImageBuffer src{src_px, 4, 4, 3, 4};
        DspImageBuffer dst{dst_px, 2, 2, 1, 4};
        // Starting at (1, 1) keeps the 3x3 kernel inside the source: the two centres (1,1) and
        // (2,1) reach columns 0 to 3 and rows 0 to 2.
        dsp_2d_kernel_apply(3, k, &src, &dst, 1, 1);
        return std::vector<uint8_t>(dst_px, dst_px + sizeof dst_px);
    });
    // destination (0,0) centres on source (1,1) = 80, right neighbour 96: (80 + 96) / 2 = 88;
    // (1,0) on (2,1) = 96 and 112: 104
    EXPECT_EQ(got, (std::vector<uint8_t>{88, 88, 88, 88, 104, 104, 104, 104}));
}

// ---- precise timer ----

TEST(PreciseTimer, ExpiresAfterItsTimeInDeviceTime) {
    struct Out {
        bool expired_at_once;
        bool met_before;
        bool met_after;
        int64_t waited_ns;
        uint32_t cycles;
    };
    Out got = on_device<Out>([] {
        Out o;
        vela_test::early_bring_up(); // starts the cycle counter; the core runs on the 4 MHz MSI
        PreciseTimer t = precise_timer_create(100);
        o.cycles = t.data[TimerDataIdxValue];
        o.expired_at_once = precise_timer_is_expired(&t);
        sim::Time start = sim::now();
        // The condition is never met, so this call can end only through the deadline, and its
        // length in device time is what waited_ns measures.
        o.met_before = precise_timer_wait_for(
            &t, [](void*) { return false; }, nullptr);
        o.waited_ns = int64_t(sim::now() - start);
        // Uses the same timer, now expired: even a condition that is true at once must be reported
        // as not met.
        o.met_after = precise_timer_wait_for(
            &t, [](void*) { return true; }, nullptr);
        // A new timer with time to spare. The condition turns true on its third call, and a count
        // of exactly 3 shows that polling stops there.
        PreciseTimer fresh = precise_timer_create(1000);
        int calls = 0;
        bool met = precise_timer_wait_for(
            &fresh, [](void* c) { return ++*static_cast<int*>(c) == 3; }, &calls);
        // Folds the fresh timer's result into met_before, so the one check for false below covers
        // both waits.
        o.met_before = o.met_before || !met || calls != 3;
        return o;
    });
    EXPECT_EQ(got.cycles, 100u * 4u) << "100 us at the reset clock of 4 MHz";
    EXPECT_FALSE(got.expired_at_once);
    EXPECT_FALSE(got.met_before);
    EXPECT_FALSE(got.met_after) << "a condition met after the deadline does not count";
    // device time read from firmware may lag the last few blocks
    EXPECT_GE(got.waited_ns, 90000);
    // The window around 100 us leaves room below for the lagging clock and above for the last poll
    // and the return.
    EXPECT_LT(got.waited_ns, 150000);
}

// At 4 cycles per microsecond this time-out is 1073741823 us, or 4294967292 cycles. That would
// still fit 32 bits, so the test pins the limit itself: the quotient 0xFFFFFFFF / 4 is already
// refused.
TEST(PreciseTimer, TooLongATimeOutIsAFailedCheck) {
    auto r = boot_with_body([] {
        vela_test::early_bring_up();
        precise_timer_create(0xFFFFFFFFu / 4u);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

} // namespace
