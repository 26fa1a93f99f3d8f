// vela-anim: PNG frames -> .anim -> PNG frames (decoded by the device's library) equal for every
// colour format and every mask and pixel encoding; the default choice no larger than any forced
// one; QOI chunks as an independent decoder written from the QOI chunk table reads them; refusals.
#include <picture.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using vela_picture::Picture;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int anim_tool(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {VELA_ANIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return vela_test::run_program(argv, vela_test::test_path("vela-anim", "out.txt"), output);
}

constexpr int kW = 9, kH = 5; // 45 pixels: a Gray4 frame of every pixel has a spare nibble

// Frames whose pixels the format keeps exactly: greys of v * 16 for Gray4, opaque for BGR888.
// Frame 1 repeats frame 0, frame 2 changes one pixel, frame 3 a block, frame 4 every pixel,
// frame 5 two whole rows, frame 6 every other pixel.
std::vector<Picture> frames_for(const std::string& format) {
    auto value = [&](int n, int f, uint8_t* px) {
        const int k = n * 7 + f * 13;
        if (format == "Gray4") {
            px[0] = px[1] = px[2] = uint8_t((k % 16) * 16);
            px[3] = 255;
        } else {
            px[0] = uint8_t(k * 3), px[1] = uint8_t(k * 5), px[2] = uint8_t(k * 11);
            px[3] = format == "BGRA8888" ? uint8_t(k * 17) : 255;
        }
    };
    std::vector<Picture> frames;
    Picture p(kW, kH, 4);
    for (int n = 0; n < kW * kH; n++)
        value(n, 0, &p.pixels[n * 4]);
    frames.push_back(p);
    frames.push_back(p);
    value(3, 2, p.at(3, 0));
    frames.push_back(p);
    for (int y = 1; y < 4; y++)
        for (int x = 2; x < 6; x++)
            value(y * kW + x, 3, p.at(x, y));
    frames.push_back(p);
    for (int n = 0; n < kW * kH; n++)
        value(n, 4, &p.pixels[n * 4]);
    frames.push_back(p);
    for (int n = kW; n < 3 * kW; n++)
        value(n, 5, &p.pixels[n * 4]);
    frames.push_back(p);
    for (int n = 0; n < kW * kH; n += 2)
        value(n, 6, &p.pixels[n * 4]);
    frames.push_back(p);
    return frames;
}

std::string write_frames(const std::vector<Picture>& frames, const std::string& tag) {
    const std::string dir = vela_test::test_path("frames", tag);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < frames.size(); i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "/f%02zu.png", i);
        EXPECT_TRUE(vela_picture::write_png(dir + name, frames[i]));
    }
    return dir;
}

struct Trip {
    const char* format;
    const char* mask;   // nullptr: chosen
    const char* pixels; // nullptr: chosen
};

std::string trip_name(const Trip& t) {
    std::string name = t.format;
    for (const char* part : {t.mask, t.pixels}) {
        name += "_";
        for (const char* c = part ? part : "auto"; *c; c++)
            name += *c == '-' ? '_' : *c;
    }
    return name;
}

void PrintTo(const Trip& t, std::ostream* out) {
    *out << trip_name(t);
}

std::vector<Trip> trips() {
    std::vector<Trip> all;
    const char* masks[] = {
        nullptr, "fully-black", "fully-white", "rle-first-black", "rle-first-white", "bitmap"};
    const char* pixels[] = {nullptr, "raw", "rle", "qoi"};
    for (const char* f : {"Gray4", "BGR888", "BGRA8888"})
        for (const char* m : masks)
            for (const char* p : pixels)
                all.push_back({f, m, p});
    return all;
}

class AnimRoundTrip : public testing::TestWithParam<Trip> {};

TEST_P(AnimRoundTrip, FramesComeBackEqual) {
    const Trip& t = GetParam();
    const std::vector<Picture> frames = frames_for(t.format);
    const std::string dir = write_frames(frames, "in");
    const std::string anim = vela_test::test_path("trip", "a.anim");
    const std::string back = vela_test::test_path("trip", "back");
    std::filesystem::remove_all(back);
    std::vector<std::string> args = {"--format", t.format, "--out", anim};
    if (t.mask)
        args.insert(args.end(), {"--mask", t.mask});
    if (t.pixels)
        args.insert(args.end(), {"--pixels", t.pixels});
    args.push_back(dir);
    std::string out;
    ASSERT_EQ(anim_tool(args, &out), 0) << out;
    ASSERT_EQ(anim_tool({"--to-png", anim, back}, &out), 0) << out;
    for (size_t i = 0; i < frames.size(); i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "/frame_%03zu.png", i);
        const auto got = vela_picture::read_png_rgba(back + name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got->pixels, frames[i].pixels) << "frame " << i;
    }
    EXPECT_FALSE(std::filesystem::exists(back + "/frame_007.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Encodings,
    AnimRoundTrip,
    testing::ValuesIn(trips()),
    [](const testing::TestParamInfo<Trip>& info) { return trip_name(info.param); });

// The frame headers of a file: (joint encoding, mask bits, pixel bytes), walked by the layout.
std::vector<std::array<uint32_t, 3>> frame_headers(const Bytes& f) {
    std::vector<std::array<uint32_t, 3>> out;
    const uint32_t sections = f[18] | f[19] << 8 | f[20] << 16 | uint32_t(f[21]) << 24;
    for (size_t at = 34 + sections; at + 5 <= f.size();) {
        const uint32_t mask = f[at + 1] | f[at + 2] << 8, pixels = f[at + 3] | f[at + 4] << 8;
        out.push_back({f[at], mask, pixels});
        at += 5 + (mask + 7) / 8 + pixels;
    }
    return out;
}

// The file the tool chooses by itself is no larger than any it is forced to write, and each of
// its frames is no larger than the same frame under any forced encoding.
TEST(AnimChoice, TheChosenEncodingIsTheSmallest) {
    for (const char* format : {"Gray4", "BGR888", "BGRA8888"}) {
        SCOPED_TRACE(format);
        const std::string dir = write_frames(frames_for(format), format);
        auto frame_sizes = [&](std::vector<std::string> force) {
            const std::string anim = vela_test::test_path("choice", "a.anim");
            std::vector<std::string> args = {"--format", format, "--out", anim};
            args.insert(args.end(), force.begin(), force.end());
            args.push_back(dir);
            std::string out;
            EXPECT_EQ(anim_tool(args, &out), 0) << out;
            std::vector<uint32_t> sizes;
            for (const auto& h : frame_headers(read_file(anim)))
                sizes.push_back(5 + (h[1] + 7) / 8 + h[2]);
            return sizes;
        };
        const std::vector<uint32_t> chosen = frame_sizes({});
        ASSERT_EQ(chosen.size(), 7u);
        EXPECT_EQ(chosen[1], 5u); // an unchanged frame is a fully black mask and no pixels
        for (const char* m : {"fully-white", "rle-first-black", "rle-first-white", "bitmap"})
            for (const char* p : {"raw", "rle", "qoi"}) {
                const std::vector<uint32_t> forced = frame_sizes({"--mask", m, "--pixels", p});
                ASSERT_EQ(forced.size(), chosen.size());
                for (size_t i = 0; i < chosen.size(); i++)
                    EXPECT_LE(chosen[i], forced[i]) << m << " " << p << " frame " << i;
            }
    }
}

// QOI chunks decoded from the QOI chunk table (tags and bit fields as published), without the
// file header and end marker, starting from opaque black and a zeroed 64-entry index.
std::vector<std::array<uint8_t, 4>> qoi_reference(const uint8_t* p, size_t n) {
    std::vector<std::array<uint8_t, 4>> out;
    std::array<std::array<uint8_t, 4>, 64> seen{};
    std::array<uint8_t, 4> px = {0, 0, 0, 255};
    for (size_t i = 0; i < n;) {
        const uint8_t tag = p[i++];
        int count = 1;
        if (tag == 0xFE) { // QOI_OP_RGB
            px = {p[i], p[i + 1], p[i + 2], px[3]};
            i += 3;
        } else if (tag == 0xFF) { // QOI_OP_RGBA
            px = {p[i], p[i + 1], p[i + 2], p[i + 3]};
            i += 4;
        } else if (tag < 0x40) { // QOI_OP_INDEX
            px = seen[tag];
        } else if (tag < 0x80) { // QOI_OP_DIFF: dr, dg, db with a bias of 2
            px[0] = uint8_t(px[0] + ((tag >> 4) & 3) - 2);
            px[1] = uint8_t(px[1] + ((tag >> 2) & 3) - 2);
            px[2] = uint8_t(px[2] + (tag & 3) - 2);
        } else if (tag < 0xC0) { // QOI_OP_LUMA: dg with a bias of 32, dr-dg and db-dg of 8
            const int dg = (tag & 0x3F) - 32;
            const uint8_t next = p[i++];
            px[0] = uint8_t(px[0] + dg - 8 + (next >> 4));
            px[1] = uint8_t(px[1] + dg);
            px[2] = uint8_t(px[2] + dg - 8 + (next & 0x0F));
        } else { // QOI_OP_RUN with a bias of -1
            count = (tag & 0x3F) + 1;
        }
        seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
        for (int k = 0; k < count; k++)
            out.push_back(px);
    }
    return out;
}

TEST(AnimQoi, ChunksReadByAnIndependentDecoderGiveTheFrame) {
    for (const char* format : {"Gray4", "BGR888", "BGRA8888"}) {
        SCOPED_TRACE(format);
        const std::vector<Picture> frames = frames_for(format);
        const std::string dir = write_frames(frames, format);
        const std::string anim = vela_test::test_path("qoi", "a.anim");
        std::string out;
        ASSERT_EQ(
            anim_tool(
                {"--format",
                 format,
                 "--pixels",
                 "qoi",
                 "--mask",
                 "fully-white",
                 "--out",
                 anim,
                 dir},
                &out),
            0)
            << out;
        const Bytes f = read_file(anim);
        size_t at = 34 + (f[18] | f[19] << 8);
        for (size_t i = 0; i < frames.size(); i++) {
            ASSERT_EQ(f[at], 0x12) << "frame " << i; // fully white, QOI
            const size_t length = f[at + 3] | f[at + 4] << 8;
            const auto pixels = qoi_reference(&f[at + 5], length);
            ASSERT_EQ(pixels.size(), size_t(kW * kH)) << "frame " << i;
            for (int n = 0; n < kW * kH; n++)
                EXPECT_EQ(
                    Bytes(pixels[n].begin(), pixels[n].end()),
                    Bytes(frames[i].pixels.begin() + n * 4, frames[i].pixels.begin() + n * 4 + 4))
                    << "frame " << i << " pixel " << n;
            at += 5 + length;
        }
        EXPECT_EQ(at, f.size());
    }
}

// The header and section table by the layout: sizes, rate, counts and the named sections.
TEST(AnimFileLayout, HeaderAndSectionsAsWritten) {
    const std::string dir = write_frames(frames_for("BGR888"), "layout");
    const std::string anim = vela_test::test_path("layout", "a.anim");
    std::string out;
    ASSERT_EQ(
        anim_tool(
            {"--format", "BGR888", "--fps", "12", "--section", "spin:2-5", "--out", anim, dir},
            &out),
        0)
        << out;
    const Bytes f = read_file(anim);
    ASSERT_GE(f.size(), 34u + 37u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "bicycle1");
    EXPECT_EQ(f[8], 0); // flags
    EXPECT_EQ(f[9], kW);
    EXPECT_EQ(f[10], kH);
    EXPECT_EQ(f[11], 0);       // BGR888
    EXPECT_EQ(f[16], 12);      // fps
    EXPECT_EQ(f[18], 20 + 17); // "default" and "spin" records
    const uint32_t frames_length = f[22] | f[23] << 8 | f[24] << 16 | uint32_t(f[25]) << 24;
    EXPECT_EQ(f.size(), 34u + 37u + frames_length);
    EXPECT_EQ(f[26], 2); // sections
    EXPECT_EQ(f[30], 7); // frames
    const auto headers = frame_headers(f);
    uint32_t max_mask = 0, max_pixels = 0, frame2 = 34 + 37;
    for (size_t i = 0; i < headers.size(); i++) {
        max_mask = std::max(max_mask, headers[i][1]);
        if ((headers[i][0] & 0x0F) != 0)
            max_pixels = std::max(max_pixels, headers[i][2]);
        if (i < 2)
            frame2 += 5 + (headers[i][1] + 7) / 8 + headers[i][2];
    }
    EXPECT_EQ(f[12] | f[13] << 8, int(max_mask));
    EXPECT_EQ(f[14] | f[15] << 8, int(max_pixels));
    // "default": 0, 6, right after the table; "spin": 2, 5, at frame 2
    const Bytes expected_sections = {
        0,
        0,
        0,
        0,
        6,
        0,
        0,
        0,
        34 + 37,
        0,
        0,
        0,
        'd',
        'e',
        'f',
        'a',
        'u',
        'l',
        't',
        0,
        2,
        0,
        0,
        0,
        5,
        0,
        0,
        0,
        uint8_t(frame2),
        uint8_t(frame2 >> 8),
        0,
        0,
        's',
        'p',
        'i',
        'n',
        0};
    EXPECT_EQ(Bytes(f.begin() + 34, f.begin() + 34 + 37), expected_sections);
    ASSERT_EQ(headers.size(), 7u);
    EXPECT_EQ(headers[0][0] >> 4, 1u); // the first frame is whole: a fully white mask
}

// Refusals: one line, exit status 1.
TEST(AnimRefusal, SaysWhyOnOneLine) {
    const std::string dir = vela_test::test_path("refuse", "");
    std::filesystem::create_directories(dir);
    Picture seethrough(2, 2, 4), small(2, 2, 4), other(3, 2, 4);
    for (int i = 0; i < 4; i++)
        small.pixels[i * 4 + 3] = 255;
    for (int i = 0; i < 6; i++)
        other.pixels[i * 4 + 3] = 255;
    // noise that no encoding holds in 65535 bytes
    Picture noise(200, 200, 4);
    uint32_t x = 1;
    for (uint8_t& b : noise.pixels) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    ASSERT_TRUE(vela_picture::write_png(dir + "t.png", seethrough));
    ASSERT_TRUE(vela_picture::write_png(dir + "s.png", small));
    ASSERT_TRUE(vela_picture::write_png(dir + "o.png", other));
    ASSERT_TRUE(vela_picture::write_png(dir + "n.png", noise));
    std::ofstream(dir + "bad.anim") << "bicycle1 but nothing else";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--format", "Gray4", "--out", dir + "a.anim", dir + "t.png"},
         "vela-anim: frame 0 has transparent pixels and Gray4 has no alpha (BGRA8888 has)"},
        {{"--format", "BGR888", "--out", dir + "a.anim", dir + "s.png", dir + "o.png"},
         "vela-anim: " + dir + "o.png is 3x2, the first frame 2x2"},
        {{"--format",
          "BGR888",
          "--section",
          "x:1-2",
          "--out",
          dir + "a.anim",
          dir + "s.png",
          dir + "s.png"},
         "vela-anim: section x: frames 1-2 are not within 0-1"},
        {{"--format", "BGR888", "--section", "default:0-0", "--out", dir + "a.anim", dir + "s.png"},
         "vela-anim: section name \"default\": 1 to 64 characters, not \"default\""},
        {{"--format", "BGRA8888", "--out", dir + "a.anim", dir + "n.png"},
         "vela-anim: frame 0: no encoding fits its mask and pixel data into 65535 bytes each"},
        {{"--to-png", dir + "bad.anim", dir + "out"},
         "vela-anim: " + dir + "bad.anim is not an animation file the device reads"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(anim_tool(c.args, &out), 1) << c.line;
        EXPECT_EQ(out, c.line + "\n");
    }
}

} // namespace
