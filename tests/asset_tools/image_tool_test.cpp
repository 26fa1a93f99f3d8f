// vela-image: the bytes it writes against the image format's layout, PNG -> .image -> PNG equal
// for every colour format, and its refusals.
#include <picture.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using vela_picture::Picture;

// Three table-driven suites run the vela-image program as a separate process and judge it by its
// exit status, output and files. Input pictures are built in memory and written as PNG, or as
// hand-made image bytes, then handed over by path. One suite compares every output byte, one the
// pixels after two conversions, one the error text. A file that cannot be opened reads as empty
// here, so a missing result shows as a mismatch.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a four-channel picture from pixels listed row by row; the list must hold at most w * h
// entries, as the copy has no bounds check.
Picture rgba(int w, int h, const std::vector<std::array<uint8_t, 4>>& pixels) {
    Picture p(w, h, 4);
    for (size_t i = 0; i < pixels.size(); i++)
        std::copy(pixels[i].begin(), pixels[i].end(), p.pixels.begin() + i * 4);
    return p;
}

// Puts the tool's path in front of args; callers check the returned value against the exit status
// they expect.
int image_tool(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {VELA_IMAGE};
    argv.insert(argv.end(), args.begin(), args.end());
    return vela_test::run_program(argv, vela_test::test_path("vela-image", "out.txt"), output);
}

// ---- the bytes of small files ----

struct BytesCase {
    const char* format;
    Picture picture;
    Bytes expected; // header and data
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BytesCase; without it a failure would show the struct's raw bytes.
void PrintTo(const BytesCase& c, std::ostream* out) {
    *out << c.format;
}

const std::array<uint8_t, 4> T = {0, 0, 0, 0}, W = {255, 255, 255, 255};

std::vector<BytesCase> bytes_cases() {
    // Header, 12 bytes, low bytes first: 0x19, format code, two flag bytes, width, height, bytes
    // per row, two zero bytes. Colours are stored blue, green, red, then alpha if kept. The I2
    // file is thus 12 header + 4 * 4 palette + 2 data = 30 bytes. For RGB565A8 the bytes per row
    // count the colour plane alone: 2 pixels give 4, though 6 data bytes follow.
    return {
        // palette in order of first use: transparent, then white; rows 010 and 110, MSB first
        {"I1", rgba(3, 2, {T, W, T, W, W, T}), {0x19, 0x07, 0,    0,    3,    0,   2, 0,
                                                1,    0,    0,    0,    0,    0,   0, 0,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0xC0}},
        // 4 palette entries of which 2 are used; indices 0 1 1 0 0 in 2 bits
        {"I2",
         rgba(5, 1, {{1, 2, 3, 255}, {4, 5, 6, 7}, {4, 5, 6, 7}, {1, 2, 3, 255}, {1, 2, 3, 255}}),
         {0x19, 0x08, 0, 0, 5, 0, 1, 0, 2, 0, 0, 0, 3, 2,    1,
          255,  6,    5, 4, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0x00}},
        // alpha 255, 0x88, 0 in 4 bits: 15, 8, 0
        {"A4",
         rgba(3, 1, {{9, 9, 9, 255}, {9, 9, 9, 0x88}, {9, 9, 9, 0}}),
         {0x19, 0x0D, 0, 0, 3, 0, 1, 0, 2, 0, 0, 0, 0xF8, 0x00}},
        {"A8",
         rgba(2, 1, {{0, 0, 0, 0x12}, {0, 0, 0, 0xFE}}),
         {0x19, 0x0E, 0, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0x12, 0xFE}},
        {"RGB888",
         rgba(1, 1, {{1, 2, 3, 255}}),
         {0x19, 0x0F, 0, 0, 1, 0, 1, 0, 3, 0, 0, 0, 3, 2, 1}},
        {"ARGB8888",
         rgba(1, 1, {{1, 2, 3, 4}}),
         {0x19, 0x10, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0, 3, 2, 1, 4}},
        {"XRGB8888",
         rgba(1, 1, {{1, 2, 3, 255}}),
         {0x19, 0x11, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0, 3, 2, 1, 0xFF}},
        // pure red is 0xF800 as a little-endian word
        {"RGB565",
         rgba(1, 1, {{255, 0, 0, 255}}),
         {0x19, 0x12, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0x00, 0xF8}},
        {"ARGB8565",
         rgba(1, 1, {{0, 0, 255, 0x40}}),
         {0x19, 0x13, 0, 0, 1, 0, 1, 0, 3, 0, 0, 0, 0x1F, 0x00, 0x40}},
        // the RGB565 row (green 0x07E0, blue 0x001F), then the alpha plane
        {"RGB565A8",
         rgba(2, 1, {{0, 255, 0, 0x80}, {0, 0, 255, 255}}),
         {0x19, 0x14, 0, 0, 2, 0, 1, 0, 4, 0, 0, 0, 0xE0, 0x07, 0x1F, 0x00, 0x80, 0xFF}},
    };
}

class ImageBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(ImageBytes, FollowTheLayout) {
    const BytesCase& c = GetParam();
    const std::string png = vela_test::test_path("img", "in.png");
    const std::string image = vela_test::test_path("img", "out.image");
    ASSERT_TRUE(vela_picture::write_png(png, c.picture));
    std::string out;
    ASSERT_EQ(image_tool({"--format", c.format, png, image}, &out), 0) << out;
    EXPECT_EQ(read_file(image), c.expected);
}

// The format doubles as the test's name, which googletest requires to be unique within the suite
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ImageBytes,
    testing::ValuesIn(bytes_cases()),
    [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.format); });

// ---- round trips ----

// A 13 x 7 picture (rows end inside a byte for every packed format) of values each format keeps.
Picture representable(const std::string& format) {
    Picture p(13, 7, 4);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 13; x++) {
            const int n = y * 13 + x;
            uint8_t* px = p.at(x, y);
            // Widens 5 bits to 8 by repeating the top bits at the bottom: 21 gives 168 | 5 = 173,
            // and 31 gives 255. Cutting 173 back to 5 bits gives 21 again, so nothing is lost.
            auto five = [](int v) { return uint8_t((v & 31) << 3 | (v & 31) >> 2); };
            auto six = [](int v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); };
            const uint8_t any_alpha = uint8_t(n * 37 + 5);
            if (format[0] == 'I') { // I1 .. I8
                const int colours = format == "I1"   ? 2
                                    : format == "I2" ? 4
                                    : format == "I4" ? 16
                                                     : 91;
                // Green, 255 - k, differs for every k, so separate k never merge into one palette
                // entry. For I1 the two colours are (0, 255, 0, 255) and (11, 254, 3, 5).
                const int k = (n * 7) % colours;
                px[0] = uint8_t(k * 11), px[1] = uint8_t(255 - k), px[2] = uint8_t(k * 3);
                px[3] = uint8_t(k % 3 == 0 ? 255 : k * 5);
            } else if (format[0] == 'A' && format.size() == 2) { // A1 .. A8
                const int bits = format[1] - '0';
                const int levels = (1 << bits) - 1;
                // An alpha-only file keeps no colour, and the round trip expects white back.
                px[0] = px[1] = px[2] = 255;
                // 255 divides evenly by 1, 3, 15 and 255, so each level is exact: A2 uses 0, 85,
                // 170 and 255.
                px[3] = uint8_t(((n * 5) % (levels + 1)) * 255 / levels);
            } else if (format.find("565") != std::string::npos) {
                px[0] = five(n * 3), px[1] = six(n * 5), px[2] = five(n * 7);
                px[3] = format == "RGB565" ? 255 : any_alpha;
            } else {
                px[0] = uint8_t(n * 3), px[1] = uint8_t(n * 5 + 1), px[2] = uint8_t(n * 7 + 2);
                px[3] = format == "ARGB8888" ? any_alpha : 255;
            }
        }
    return p;
}

struct RoundTripCase {
    const char* format;
    uint8_t code; // the colour format's number in the header
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.format;
}

const RoundTripCase kRoundTrips[] = {
    {"I1", 0x07},
    {"I2", 0x08},
    {"I4", 0x09},
    {"I8", 0x0A},
    {"A1", 0x0B},
    {"A2", 0x0C},
    {"A4", 0x0D},
    {"A8", 0x0E},
    {"RGB888", 0x0F},
    {"ARGB8888", 0x10},
    {"XRGB8888", 0x11},
    {"RGB565", 0x12},
    {"ARGB8565", 0x13},
    {"RGB565A8", 0x14}};

class ImageRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ImageRoundTrip, PngToImageToPngIsEqual) {
    const std::string format = GetParam().format;
    const Picture in = representable(format);
    const std::string png = vela_test::test_path("rt", "in.png");
    const std::string image = vela_test::test_path("rt", "out.image");
    const std::string back = vela_test::test_path("rt", "back.png");
    ASSERT_TRUE(vela_picture::write_png(png, in));
    std::string out;
    ASSERT_EQ(image_tool({"--format", format, png, image}, &out), 0) << out;
    const Bytes file = read_file(image);
    // Guards the two header reads below; 12 bytes is the header's length.
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file[0], 0x19);
    EXPECT_EQ(file[1], GetParam().code);
    // No format is passed this way: the tool has to take it from the header.
    ASSERT_EQ(image_tool({"--to-png", image, back}, &out), 0) << out;
    const auto decoded = vela_picture::read_png_rgba(back);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 13);
    EXPECT_EQ(decoded->height, 7);
    EXPECT_EQ(decoded->pixels, in.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    ImageRoundTrip,
    testing::ValuesIn(kRoundTrips),
    [](const testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.format);
    });

// ---- refusals: one line saying why, exit status 1 ----

struct RefusalCase {
    const char* name;
    // Called inside the test, not while the table is built: it writes the input file into dir and
    // returns the command line, with the input second to last. File names are joined to dir
    // without a separator, so dir must end in one.
    std::function<std::vector<std::string>(const std::string& dir)> args;
    const char* line; // after "vela-image: <file>: "
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

void write_bytes(const std::string& path, const Bytes& b) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the tool starts.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

const RefusalCase kRefusals[] = {
    {"ThreeColoursInI1",
     [](const std::string& d) {
         vela_picture::write_png(d + "3.png", rgba(3, 1, {T, W, {1, 2, 3, 255}}));
         return std::vector<std::string>{"--format", "I1", d + "3.png", d + "o.image"};
     },
     "the picture has more than 2 colours, the most I1 holds"},
    {"TransparentIntoRgb888",
     [](const std::string& d) {
         vela_picture::write_png(d + "t.png", rgba(2, 1, {T, W}));
         return std::vector<std::string>{"--format", "RGB888", d + "t.png", d + "o.image"};
     },
     "the picture has transparent pixels and RGB888 has no alpha (ARGB8888 has)"},
    {"CompressedImage",
     [](const std::string& d) {
         // A 1 x 1 A8 file of the right length, 12 + 1 bytes, in which the flag byte 0x08 is the
         // one thing to object to.
         write_bytes(d + "c.image", {0x19, 0x0E, 0x08, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0xFF});
         return std::vector<std::string>{"--to-png", d + "c.image", d + "o.png"};
     },
     "the image is compressed"},
    {"ImageOneByteShort",
     [](const std::string& d) {
         // 1 x 1 RGB888 needs 12 + 3 = 15 bytes; the last colour byte is left off.
         write_bytes(d + "s.image", {0x19, 0x0F, 0, 0, 1, 0, 1, 0, 3, 0, 0, 0, 1, 2});
         return std::vector<std::string>{"--to-png", d + "s.image", d + "o.png"};
     },
     "14 bytes where the header says 15"},
    {"LegacyHeader",
     [](const std::string& d) {
         // The length is right at 15 bytes, so the first byte decides the refusal.
         write_bytes(d + "l.image", {0x0F, 0, 0, 0, 1, 0, 1, 0, 3, 0, 0, 0, 1, 2, 3});
         return std::vector<std::string>{"--to-png", d + "l.image", d + "o.png"};
     },
     "the header does not start with 0x19"},
};

class ImageRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusal, SaysWhyOnOneLine) {
    const std::string dir = vela_test::test_path("refuse", "");
    const std::vector<std::string> args = GetParam().args(dir);
    std::string out;
    EXPECT_EQ(image_tool(args, &out), 1);
    // Index 2 of the four --format arguments, index 1 of the three --to-png ones.
    const std::string input = args[args.size() - 2];
    // Compares the whole output, so an extra line or a missing newline fails too.
    EXPECT_EQ(out, "vela-image: " + input + ": " + GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ImageRefusal,
    testing::ValuesIn(kRefusals),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
