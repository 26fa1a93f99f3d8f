// The animation file library over files written byte by byte from the format's layout: the
// pixels each encoding gives, the refusal of every malformed header, section table and frame
// (with the library's error line), the exact-size rule and the sequencing of sections.
#include "anim_bytes.h"

#include <vela_test.h>

#include <anim_file.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using anim_bytes::Bytes;
using anim_bytes::Frame;
using vela_test::boot_with_body;

const char kError[] = "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail";

// Pixels as 0xAARRGGBB, which a little-endian word of the bytes blue, green, red, alpha reads.
using Pixels = std::vector<uint32_t>;

uint32_t gray(uint32_t v) {
    return 0xFF000000u | v << 16 | v << 8 | v;
}

struct Rendered {
    bool opened = false;
    AnimFileInfo info{};
    std::vector<AnimFileFrameInfo> results;
    std::vector<Pixels> frames; // the output buffer after each call
};

// Opens the bytes, sets an output buffer prefilled with `fill` and asks for `calls` frames.
Rendered render(
    const Bytes& file,
    int calls,
    uint32_t fill = 0x12345678,
    std::function<void(AnimFile*, int)> before_call = nullptr,
    std::string* log = nullptr) {
    Rendered out;
    auto r = boot_with_body([&] {
        AnimFile* a = anim_file_alloc_memory(file.data(), file.size(), AnimFileOptionNone);
        if (!a)
            return;
        out.opened = true;
        out.info = anim_file_info(a);
        Pixels buffer(out.info.width * out.info.height, fill);
        anim_file_set_out_buf(a, out.info.width, out.info.height, buffer.data());
        for (int i = 0; i < calls; i++) {
            if (before_call)
                before_call(a, i);
            out.results.push_back(anim_file_frame(a));
            out.frames.push_back(buffer);
        }
        anim_file_free(a);
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    if (log)
        *log = r.log;
    return out;
}

bool has_error_line(const std::string& log) {
    for (const std::string& m : vela_test::messages(log))
        if (m == kError)
            return true;
    return false;
}

// ---- what each encoding gives ----

struct DecodeCase {
    const char* name;
    anim_bytes::File file;
    Pixels expected; // after the last frame
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

const Pixels kBgr2x2 = {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A};

std::vector<DecodeCase> decode_cases() {
    // Raw BGR888 pixels of a 2 x 2 frame: (1,2,3) (4,5,6) (7,8,9) (10,11,12) as blue, green, red.
    const Frame white_raw = {0x10, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    std::vector<DecodeCase> cases;
    cases.push_back({"Bgr888Raw", {2, 2, 0, 10, 0, 0, {}, {white_raw}}, kBgr2x2});
    // Gray4: nibbles 1, 15, 8 and a spare 0 in the last byte; v becomes v * 16
    cases.push_back(
        {"Gray4RawWithSpareNibble",
         {3, 1, 1, 10, 0, 0, {}, {{0x10, 0, {}, {0x1F, 0x80}}}},
         {gray(16), gray(240), gray(128)}});
    // Gray4 RLE, blocks of one byte: 0x02 repeats 0x3C twice; 0x81 copies one byte 0xF0
    cases.push_back(
        {"Gray4Rle",
         {3, 2, 1, 10, 0, 0, {}, {{0x11, 0, {}, {0x02, 0x3C, 0x81, 0xF0}}}},
         {gray(48), gray(192), gray(48), gray(192), gray(240), gray(0)}});
    // BGR888 RLE, blocks of 3 bytes: 0x03 repeats (1,2,3) three times, 0x81 copies (4,5,6)
    cases.push_back(
        {"Bgr888Rle",
         {2, 2, 0, 10, 0, 0, {}, {{0x11, 0, {}, {0x03, 1, 2, 3, 0x81, 4, 5, 6}}}},
         {0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504}});
    // BGRA8888 RLE, blocks of 4 bytes
    cases.push_back(
        {"Bgra8888Rle",
         {2, 1, 2, 10, 0, 0, {}, {{0x11, 0, {}, {0x02, 0x10, 0x20, 0x30, 0x40}}}},
         {0x40302010, 0x40302010}});
    cases.push_back(
        {"Bgra8888Raw",
         {1, 2, 2, 10, 0, 0, {}, {{0x10, 0, {}, {1, 2, 3, 0x80, 4, 5, 6, 0}}}},
         {0x80030201, 0x00060504}});
    // QOI chunks: RGBA (10,20,30,40); DIFF dr +1 dg 0 db -1 = 0b01 11 10 01; RGB (1,2,3) keeps
    // alpha 40; LUMA dg +5 (0x80 | 37), dr-dg -2 (6), db-dg +3 (11); RUN of 2 (0xC1); INDEX of
    // (1,2,3,40): (3 + 10 + 21 + 440) % 64 = 26
    cases.push_back(
        {"QoiEveryChunk",
         {7,
          1,
          2,
          10,
          0,
          0,
          {},
          {{0x12, 0, {}, {0xFF, 10, 20, 30, 40, 0x79, 0xFE, 1, 2, 3, 0xA5, 0x6B, 0xC1, 26}}}},
         {0x280A141E, 0x280B141D, 0x28010203, 0x2804070B, 0x2804070B, 0x2804070B, 0x28010203}});
    // QOI starts from opaque black with an all-zero index: a DIFF of +1 each gives (1,1,1,255);
    // INDEX 0 is the zero pixel (0,0,0,0)
    cases.push_back(
        {"QoiStartState",
         {2, 1, 0, 10, 0, 0, {}, {{0x12, 0, {}, {0x7F, 0x00}}}},
         {0xFF010101, 0x00000000}});
    // A bitmap mask selects pixels 1 and 2 (bits 0110) of the second frame; 0 and 3 stay
    cases.push_back(
        {"BitmapDelta",
         {2, 2, 0, 10, 0, 0, {}, {white_raw, {0x40, 4, {0x60}, {20, 21, 22, 30, 31, 32}}}},
         {0xFF030201, 0xFF161514, 0xFF201F1E, 0xFF0C0B0A}});
    // RLE mask, first black: black 1, white 3 (across the row end), black 2 = 001 011 010
    cases.push_back(
        {"RleFirstBlackAcrossRows",
         {3,
          2,
          0,
          10,
          0,
          0,
          {},
          {{0x10, 0, {}, Bytes(18, 0)}, {0x20, 9, {0x2D, 0x00}, {1, 1, 1, 2, 2, 2, 3, 3, 3}}}},
         {0xFF000000, 0xFF010101, 0xFF020202, 0xFF030303, 0xFF000000, 0xFF000000}});
    // RLE mask, first white, a run of 7: 111 then the byte 7, then black 3: 111 00000111 011
    cases.push_back(
        {"RleRunOfSevenEscaped",
         {10,
          1,
          1,
          10,
          0,
          0,
          {},
          {{0x10, 0, {}, Bytes(5, 0)}, {0x31, 14, {0xE0, 0xEC}, {0x03, 0xFF, 0x81, 0xF0}}}},
         {gray(240),
          gray(240),
          gray(240),
          gray(240),
          gray(240),
          gray(240),
          gray(240),
          gray(0),
          gray(0),
          gray(0)}});
    // Runs on rows below the frame are left out: white 6 over a 2 x 2 frame selects 4 pixels
    cases.push_back(
        {"RleRunPastTheLastRow",
         {2, 2, 1, 10, 0, 0, {}, {{0x30, 3, {0xC0}, {0x12, 0x34}}}},
         {gray(16), gray(32), gray(48), gray(64)}});
    // An RLE mask of no bits in a file whose largest mask is 0 bits selects nothing
    cases.push_back(
        {"RleMaskOfNoBits", {2, 2, 0, 10, 0, 0, {}, {white_raw, {0x30, 0, {}, {}}}}, kBgr2x2});
    // A fully black mask with no pixel data changes nothing
    cases.push_back(
        {"FullyBlackKeepsThePicture",
         {2, 2, 0, 10, 0, 0, {}, {white_raw, {0x00, 0, {}, {}}}},
         kBgr2x2});
    return cases;
}

class AnimDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(AnimDecode, GivesTheExpectedPixels) {
    const DecodeCase& c = GetParam();
    const Rendered r = render(anim_bytes::build(c.file), int(c.file.frames.size()));
    ASSERT_TRUE(r.opened);
    for (const AnimFileFrameInfo& f : r.results)
        EXPECT_EQ(f.flags & AnimFileFrameFlagError, 0u);
    EXPECT_EQ(r.frames.back(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    AnimDecode,
    testing::ValuesIn(decode_cases()),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// ---- files refused at opening ----

anim_bytes::File two_frame_file() {
    return {
        2,
        1,
        0,
        25,
        0,
        0,
        {{"default", 0, 1}, {"tail", 1, 1}},
        {{0x10, 0, {}, {1, 2, 3, 4, 5, 6}}, {0x40, 2, {0x40}, {7, 8, 9}}}};
}

struct OpenCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<OpenCase> kOpenCases = {
    {"Signature", [](Bytes& b) { b[7] = '2'; }},
    {"Flags", [](Bytes& b) { b[anim_bytes::kFlags] = 1; }},
    {"ColorFormat3", [](Bytes& b) { b[anim_bytes::kColorFormat] = 3; }},
    {"NoSections", [](Bytes& b) { anim_bytes::put32(b, anim_bytes::kSectionCount, 0); }},
    {"NoFrames", [](Bytes& b) { anim_bytes::put32(b, anim_bytes::kFrameCount, 0); }},
    {"OneByteLonger", [](Bytes& b) { b.push_back(0); }},
    {"OneByteShorter", [](Bytes& b) { b.pop_back(); }},
    {"ShorterThanAHeader", [](Bytes& b) { b.resize(33); }},
    {"Empty", [](Bytes& b) { b.clear(); }},
    {"ChunkLengthsDisagreeWithTheSize",
     [](Bytes& b) {
         anim_bytes::put32(b, anim_bytes::kSectionsLength, 28);
         anim_bytes::put32(b, anim_bytes::kFramesLength, 21 + 1);
     }},
    // the last byte of the section chunk ("tail"'s terminator) is not 0
    {"SectionChunkUnterminated", [](Bytes& b) { b[34 + 20 + 16] = 'x'; }},
    {"FirstSectionNotDefault", [](Bytes& b) { b[34 + 12] = 'D'; }},
    {"DefaultStartsLate", [](Bytes& b) { anim_bytes::put32(b, 34, 1); }},
    {"DefaultEndsEarly", [](Bytes& b) { anim_bytes::put32(b, 34 + 4, 0); }},
    {"DefaultEndsPastTheFrames", [](Bytes& b) { anim_bytes::put32(b, 34 + 4, 2); }},
    // the chunk is 20 + 17 bytes: frame 0 is at 34 + 37
    {"DefaultOffsetNotAfterTheChunk", [](Bytes& b) { anim_bytes::put32(b, 34 + 8, 34 + 36); }},
    // "tail" (from 34 + 20) must lie within the frames too
    {"LaterSectionEndsPastTheFrames", [](Bytes& b) { anim_bytes::put32(b, 34 + 20 + 4, 2); }},
    {"LaterSectionStartsAfterItsEnd", [](Bytes& b) { anim_bytes::put32(b, 34 + 20, 2); }},
    {"LaterSectionOffsetPastTheFile",
     [](Bytes& b) { anim_bytes::put32(b, 34 + 20 + 8, uint32_t(b.size())); }},
    {"LaterSectionOffsetInTheTable", [](Bytes& b) { anim_bytes::put32(b, 34 + 20 + 8, 40); }},
    {"MoreSectionsThanCounted",
     [](Bytes& b) { anim_bytes::put32(b, anim_bytes::kSectionCount, 1); }},
};

class AnimOpenRefused : public testing::TestWithParam<OpenCase> {};

TEST_P(AnimOpenRefused, WithTheErrorLine) {
    Bytes file = anim_bytes::build(two_frame_file());
    GetParam().spoil(file);
    std::string log;
    const Rendered r = render(file, 0, 0, nullptr, &log);
    EXPECT_FALSE(r.opened);
    EXPECT_TRUE(has_error_line(log)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    AnimOpenRefused,
    testing::ValuesIn(kOpenCases),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The unspoiled file opens, and its header's values are the info.
TEST(AnimOpen, TheBaseFileOpensWithItsInfo) {
    std::string log;
    const Rendered r = render(anim_bytes::build(two_frame_file()), 2, 0, nullptr, &log);
    ASSERT_TRUE(r.opened) << log;
    EXPECT_EQ(r.info.width, 2u);
    EXPECT_EQ(r.info.height, 1u);
    EXPECT_EQ(r.info.fps, 25u);
    EXPECT_EQ(r.info.frames, 2u);
    EXPECT_FALSE(has_error_line(log));
    // the second frame's bitmap (bits 01) changes pixel 1 only
    EXPECT_EQ(r.frames.back(), (Pixels{0xFF030201, 0xFF090807}));
}

// ---- frames refused ----

struct FrameCase {
    const char* name;
    anim_bytes::File file;
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<FrameCase> frame_cases() {
    const Bytes px4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<FrameCase> cases = {
        {"MaskEncoding5", {2, 2, 0, 10, 0, 0, {}, {{0x50, 0, {}, px4}}}},
        {"PixelEncoding3", {2, 2, 0, 10, 0, 0, {}, {{0x13, 0, {}, px4}}}},
        {"FullyWhiteWithAMaskLength", {2, 2, 0, 10, 0, 0, {}, {{0x10, 8, {0xFF}, px4}}}},
        {"FullyBlackWithAMaskLength", {2, 2, 0, 10, 0, 0, {}, {{0x00, 8, {0x00}, {}}}}},
        // the header's largest mask is 3 bits, the frame's 4
        {"MaskLongerThanTheLargest", {2, 2, 0, 10, 3, 0, {}, {{0x40, 4, {0xF0}, px4}}}},
        // the header's largest encoded pixel data is 4 bytes, the frame's RLE 8
        {"PixelDataLongerThanTheLargest",
         {2, 2, 0, 10, 0, 4, {}, {{0x11, 0, {}, {0x03, 1, 2, 3, 0x81, 4, 5, 6}}}}},
        // RLE that writes 5 blocks of 3 bytes into 2 x 2 pixels... and beyond the work buffer
        {"RleCutShort", {2, 2, 0, 10, 0, 0, {}, {{0x11, 0, {}, {0x84, 1, 2, 3}}}}},
        {"RleOverflowsTheWorkBuffer", {1, 1, 2, 10, 0, 0, {}, {{0x11, 0, {}, {0x7F, 1, 2, 3, 4}}}}},
        {"QoiChunkCutShort", {2, 2, 0, 10, 0, 0, {}, {{0x12, 0, {}, {0xFF, 1, 2}}}}},
        {"QoiLumaCutShort", {2, 2, 0, 10, 0, 0, {}, {{0x12, 0, {}, {0xA0}}}}},
        {"QoiMorePixelsThanTheFrame", {2, 2, 0, 10, 0, 0, {}, {{0x12, 0, {}, {0xC4}}}}},
        {"QoiFewerPixelsThanTheMask", {2, 2, 0, 10, 0, 0, {}, {{0x12, 0, {}, {0xC2}}}}},
        {"RawMissingPixels", {2, 2, 0, 10, 0, 0, {}, {{0x10, 0, {}, {1, 2, 3, 4, 5, 6}}}}},
        {"RawNotWholePixels", {2, 2, 0, 10, 0, 0, {}, {{0x10, 0, {}, Bytes(11, 1)}}}},
        {"RawOnePixelLeftOver", {2, 2, 0, 10, 0, 0, {}, {{0x10, 0, {}, Bytes(15, 1)}}}},
        // Gray4: 3 bytes are 6 nibbles for 4 pixels, two too many
        {"Gray4TwoSpareNibbles", {2, 2, 1, 10, 0, 0, {}, {{0x10, 0, {}, {1, 2, 3}}}}},
        // a bitmap selecting 2 of the 4 pixels, and 4 nibbles for them
        {"Gray4TwoSurplusPixelsUnderAMask",
         {2, 2, 1, 10, 0, 0, {}, {{0x40, 4, {0xC0}, {0x12, 0x34}}}}},
        // a run of 7 whose 8-bit length is missing: 111 then 5 bits
        {"RleMaskEscapeCutShort", {8, 1, 1, 10, 0, 0, {}, {{0x30, 8, {0xE0}, {0x11}}}}},
        {"RleMaskRunCutShort", {8, 1, 1, 10, 0, 0, {}, {{0x30, 2, {0x40}, {}}}}},
        // the raw data of a frame is more than the (width + 2) * (height + 2) * 4 work buffer
        {"RawLargerThanTheWorkBuffer", {1, 1, 0, 10, 0, 0, {}, {{0x10, 0, {}, Bytes(37, 0)}}}},
    };
    return cases;
}

class AnimFrameRefused : public testing::TestWithParam<FrameCase> {};

TEST_P(AnimFrameRefused, WithTheErrorFlagAloneAndTheErrorLine) {
    std::string log;
    const Rendered r = render(anim_bytes::build(GetParam().file), 1, 0x12345678, nullptr, &log);
    ASSERT_TRUE(r.opened) << log;
    EXPECT_EQ(r.results[0].flags, uint32_t(AnimFileFrameFlagError));
    EXPECT_TRUE(has_error_line(log)) << log;
    EXPECT_EQ(log.find("Incorrectly chosen buffer size"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    AnimFrameRefused,
    testing::ValuesIn(frame_cases()),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// A frame header that promises more pixel data than the file holds: a short read.
TEST(AnimFrame, AShortReadIsAnError) {
    Bytes file = anim_bytes::build({2, 1, 0, 10, 0, 0, {}, {{0x10, 0, {}, {1, 2, 3, 4, 5, 6}}}});
    file[34 + 20 + 3] = 7; // pixel_length 7 of the 6 bytes there
    std::string log;
    const Rendered r = render(file, 1, 0, nullptr, &log);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.results[0].flags, uint32_t(AnimFileFrameFlagError));
    EXPECT_TRUE(has_error_line(log));
}

// ---- sections ----

// Frames of a 1 x 1 BGR888 animation whose pixel's blue byte is the frame's number.
anim_bytes::File numbered(int frames, std::vector<anim_bytes::Section> sections) {
    anim_bytes::File f{1, 1, 0, 10, 0, 0, sections, {}};
    for (int i = 0; i < frames; i++)
        f.frames.push_back({0x10, 0, {}, {uint8_t(i), 0, 0}});
    return f;
}

std::vector<int> blues(const Rendered& r) {
    std::vector<int> out;
    for (const Pixels& p : r.frames)
        out.push_back(int(p[0] & 0xFF));
    return out;
}

TEST(AnimSections, DefaultPlaysOnceThenFinishesKeepingTheLastFrame) {
    const Rendered r = render(anim_bytes::build(numbered(3, {})), 5);
    EXPECT_EQ(blues(r), (std::vector<int>{0, 1, 2, 2, 2}));
    std::vector<uint32_t> flags;
    for (const auto& f : r.results)
        flags.push_back(f.flags);
    EXPECT_EQ(
        flags,
        (std::vector<uint32_t>{
            AnimFileFrameFlagSwitchToRequested,
            0,
            AnimFileFrameFlagLast,
            AnimFileFrameFlagFinished,
            AnimFileFrameFlagFinished}));
    EXPECT_EQ(r.results[1].index, 1u);
    EXPECT_EQ(r.results[3].index, 2u);
}

TEST(AnimSections, ALoopingSectionWrapsWithoutAGap) {
    const auto file = anim_bytes::build(numbered(5, {{"default", 0, 4}, {"spin", 1, 3}}));
    const Rendered r = render(file, 7, 0, [](AnimFile* a, int i) {
        if (i == 0) {
            EXPECT_TRUE(anim_file_set_section(a, AnimFilePlayFlagLoop, "spin"));
        }
    });
    EXPECT_EQ(blues(r), (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(r.results[0].flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
    EXPECT_EQ(r.results[2].flags, uint32_t(AnimFileFrameFlagLast));
    EXPECT_EQ(r.results[3].flags, uint32_t(AnimFileFrameFlagLooping));
    EXPECT_EQ(r.results[6].flags, uint32_t(AnimFileFrameFlagLooping));
}

TEST(AnimSections, FinishCurrentSwitchesAtTheEndOfTheActiveSection) {
    const auto file = anim_bytes::build(numbered(6, {{"default", 0, 5}, {"a", 0, 2}, {"b", 4, 5}}));
    const Rendered r = render(file, 6, 0, [](AnimFile* a, int i) {
        if (i == 0)
            anim_file_set_section(a, AnimFilePlayFlagLoop, "a");
        if (i == 1) {
            EXPECT_TRUE(anim_file_set_section(a, AnimFilePlayFlagFinishCurrent, "b"));
        }
    });
    EXPECT_EQ(blues(r), (std::vector<int>{0, 1, 2, 4, 5, 5}));
    EXPECT_EQ(r.results[3].flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
    EXPECT_EQ(r.results[5].flags, uint32_t(AnimFileFrameFlagFinished));
}

TEST(AnimSections, SwitchingWithoutFinishCurrentTakesTheNextFrame) {
    const auto file = anim_bytes::build(numbered(4, {{"default", 0, 3}, {"end", 3, 3}}));
    bool unknown = true;
    const Rendered r = render(file, 3, 0, [&](AnimFile* a, int i) {
        if (i == 1) {
            unknown = anim_file_set_section(a, AnimFilePlayFlagNone, "nope");
            anim_file_set_section(a, AnimFilePlayFlagNone, "end");
        }
    });
    EXPECT_FALSE(unknown);
    EXPECT_EQ(blues(r), (std::vector<int>{0, 3, 3}));
    EXPECT_EQ(
        r.results[1].flags, uint32_t(AnimFileFrameFlagSwitchToRequested | AnimFileFrameFlagLast));
    EXPECT_EQ(r.results[2].flags, uint32_t(AnimFileFrameFlagFinished));
}

// Two records of the same name: the last one counts.
TEST(AnimSections, TheLastRecordOfANameCounts) {
    const auto file = anim_bytes::build(numbered(4, {{"default", 0, 3}, {"x", 1, 1}, {"x", 2, 2}}));
    const Rendered r = render(file, 1, 0, [](AnimFile* a, int i) {
        anim_file_set_section(a, AnimFilePlayFlagNone, "x");
    });
    EXPECT_EQ(blues(r), (std::vector<int>{2}));
}

// ---- misuse ----

TEST(AnimMisuse, AnOutputBufferOfAnotherSizeCrashes) {
    const Bytes file = anim_bytes::build(numbered(1, {}));
    auto r = boot_with_body([&] {
        AnimFile* a = anim_file_alloc_memory(file.data(), file.size(), AnimFileOptionNone);
        uint32_t buffer[4];
        anim_file_set_out_buf(a, 2, 2, buffer);
    });
    EXPECT_TRUE(vela_test::crashed_with(
        r,
        "vela_check failed",
        "Test",
        "vela_check(intermediate || (width == info.width && height == info.height))"));
}

TEST(AnimMisuse, AFrameBeforeTheOutputBufferCrashes) {
    const Bytes file = anim_bytes::build(numbered(1, {}));
    auto r = boot_with_body([&] {
        anim_file_frame(anim_file_alloc_memory(file.data(), file.size(), AnimFileOptionNone));
    });
    EXPECT_TRUE(vela_test::crashed_with(
        r, "vela_check failed", "Test", "vela_check(anim->img.buffer_cutout.data)"));
}

// With the intermediate buffer the output may be of any size: it shows the composed frame from
// the offset on, and keeps what lies outside the animation.
TEST(AnimIntermediate, CutsTheComposedFrameAtTheOffset) {
    const Bytes file = anim_bytes::build(
        {2, 2, 0, 10, 0, 0, {}, {{0x10, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}}});
    Pixels out(3, 0);
    auto r = boot_with_body([&] {
        AnimFile* a = anim_file_alloc_memory(
            file.data(), file.size(), AnimFileOptionIntermediateInternalBuffer);
        anim_file_set_out_buf(a, 3, 1, out.data());
        anim_file_set_offset(a, 0, 1);
        EXPECT_EQ(anim_file_frame(a).flags & AnimFileFrameFlagError, 0u);
        anim_file_free(a);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(out, (Pixels{0xFF090807, 0xFF0C0B0A, 0}));
}

} // namespace
