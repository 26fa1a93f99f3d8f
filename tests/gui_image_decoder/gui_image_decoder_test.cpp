// The "BIN" decoder over hand-made image files on an in-memory drive and over descriptors: every
// colour format decoded to known pixels, the older header layout, the extension rule, compressed
// and broken files refused with their warnings, and frames of an icon drawn over a rectangle.
#include "gui_image_decoder.h"
#include "lvgl_fixture.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace lvgl_test;
using vela_picture::Picture;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- an in-memory drive 'C' (paths without a drive prefix go there) ----

lvgl_test::MemoryFiles files;
// Kept outside the fixture because the log callback is a captureless lambda and can reach only
// static storage. SetUp empties it, but within one test lines pile up, so a test that checks for
// the same text twice has to clear it in between.
std::vector<std::string> log_lines;

// A file: the 12 header bytes written out field by field, then the pixel data.
Bytes image_file(
    uint8_t magic,
    uint8_t cf,
    uint16_t flags,
    uint16_t w,
    uint16_t h,
    uint16_t stride,
    const Bytes& data) {
    // Two-byte fields go low byte first, so a width of 6 becomes 6, 0. Nothing is checked against
    // data, which lets the broken-file cases state sizes that their bytes do not match.
    Bytes f = {
        magic,
        cf,
        uint8_t(flags),
        uint8_t(flags >> 8),
        uint8_t(w),
        uint8_t(w >> 8),
        uint8_t(h),
        uint8_t(h >> 8),
        uint8_t(stride),
        uint8_t(stride >> 8),
        0,
        0};
    // Appended as given, with no padding: a palette, if the format has one, must already stand in
    // front of the rows.
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A warning line of the toolkit's log ("[Warn] function: text") carrying text.
bool logged(const std::string& text) {
    // rfind with start 0 can match only at the beginning of the line, so this is a prefix test. A
    // line of another level does not count even when it holds the text.
    for (const std::string& l : log_lines)
        if (l.rfind("[Warn] ", 0) == 0 && l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string all_logs() {
    std::string s;
    for (const std::string& l : log_lines)
        s += l;
    return s;
}

// Fixture for the tests below: they put files into the shared map, decode through the toolkit's
// public calls or the decoder's own callbacks, and then look at the bytes and the log.
class BinDecoder : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        // The map and the log outlive a fixture object, so both are emptied here. Otherwise a file
        // or warning left by an earlier test could satisfy a later one.
        files.clear();
        log_lines.clear();
        // push_back builds a std::string from the line, so the text is copied and does not depend
        // on the logger's buffer after the callback returns.
        lv_log_register_print_cb(
            [](lv_log_level_t, const char* line) { log_lines.push_back(line); });
        lvgl_test::register_memory_drive(&drive, &files);
        // The handle is kept so that decode() can tell whether this decoder, and not another one,
        // took the source.
        decoder = lv_bin_decoder_init();
    }

    // Opens src and returns the decoded bytes (empty when the open failed).
    Bytes decode(
        const void* src,
        lv_color_format_t* cf = nullptr,
        const lv_image_decoder_args_t* args = nullptr) {
        lv_image_decoder_dsc_t dsc;
        if (lv_image_decoder_open(&dsc, src, args) != LV_RESULT_OK)
            return {};
        EXPECT_EQ(dsc.decoder, decoder);
        const lv_draw_buf_t* d = dsc.decoded;
        // Copied before the close below, after which the decoded buffer must not be read. The
        // whole data_size is taken, so row padding is part of the result: a 1 x 2 RGB565 image
        // with stride 4 gives 8 bytes, not 4.
        Bytes out(d->data, d->data + d->data_size);
        // Written only after a successful open. Callers preset their variable to an unknown format
        // so that a failed open cannot leave a plausible value behind.
        if (cf)
            *cf = lv_color_format_t(d->header.cf);
        lv_image_decoder_close(&dsc);
        return out;
    }

    // Registered by address in SetUp, hence a member and not a local of that method.
    lv_fs_drv_t drive;
    lv_image_decoder_t* decoder = nullptr;
};

TEST_F(BinDecoder, RegistersUnderItsName) {
    EXPECT_STREQ(decoder->name, "BIN");
    // Passing null asks for the head of the decoder list, so this also checks that no other
    // decoder stands before it.
    EXPECT_EQ(lv_image_decoder_get_next(nullptr), decoder);
}

// Palettes: entry k is (blue, green, red, alpha) = (k, 0x10 + k, 0x20 + k, 0xF0 + k % 16).
Bytes palette(int n) {
    Bytes p;
    // The remainder keeps alpha within 0xF0 to 0xFF; without it entry 16 would reach 0x100 and
    // wrap to 0. Red does wrap from entry 224 on, where 0x20 + 224 = 256 becomes 0.
    for (int k = 0; k < n; k++)
        p.insert(
            p.end(), {uint8_t(k), uint8_t(0x10 + k), uint8_t(0x20 + k), uint8_t(0xF0 + k % 16)});
    return p;
}

// The first argument is taken by value, so the shared constants passed in stay unchanged while the
// copy grows.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One colour format: the bytes as stored and the bytes expected back. The same case feeds both the
// file and the descriptor.
struct FormatCase {
    // Used as the file's stem and as the test's suffix, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    lv_color_format_t cf;
    // The stride counts stored bytes per row and leaves the palette out: two 1-bit pixels fit a
    // stride of 1.
    uint16_t w, h, stride;
    Bytes data;                // palette and rows as stored
    lv_color_format_t want_cf; // what the decoder hands out
    Bytes want;                // its bytes
};

class BinDecoderFormat : public BinDecoder, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BinDecoderFormat, FileAndDescriptorDecodeToTheKnownPixels) {
    const FormatCase& c = GetParam();
    std::string path = std::string("/ext/") + c.name + ".image";
    // Written with flags 0, so the pixel data is taken as uncompressed and not premultiplied.
    files[path] = image_file(0x19, uint8_t(c.cf), 0, c.w, c.h, c.stride, c.data);
    lv_color_format_t cf = LV_COLOR_FORMAT_UNKNOWN;
    EXPECT_EQ(decode(path.c_str(), &cf), c.want) << all_logs();
    EXPECT_EQ(cf, c.want_cf);

    lv_image_dsc_t dsc = {};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = c.cf;
    dsc.header.w = c.w;
    dsc.header.h = c.h;
    dsc.header.stride = c.stride;
    // Points into the test parameter without copying; the parameter lives for the whole test,
    // longer than the decode below.
    dsc.data = c.data.data();
    dsc.data_size = uint32_t(c.data.size());
    // Reset so that the format found for the file cannot pass for the descriptor's.
    cf = LV_COLOR_FORMAT_UNKNOWN;
    EXPECT_EQ(decode(&dsc, &cf), c.want);
    EXPECT_EQ(cf, c.want_cf);
}

// Packed pixels run from the high bits down. I4 0x1F is index 1, then 15. A2 0x60 is 01 10,
// widened by 85 to 85 and 170; A4 0xF1 is 15 and 1, widened by 17 to 255 and 17. RGB565A8 stores
// its alpha bytes after all the colour bytes: two pixels take 4 bytes of colour, then 0x80 and
// 0x40.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    BinDecoderFormat,
    ::testing::Values(
        // 0x40: pixel 0 index 0, pixel 1 index 1; both widened through the palette.
        FormatCase{
            "I1",
            LV_COLOR_FORMAT_I1,
            2,
            1,
            1,
            cat(palette(2), {0x40}),
            LV_COLOR_FORMAT_ARGB8888,
            {0x00, 0x10, 0x20, 0xF0, 0x01, 0x11, 0x21, 0xF1}},
        // 0xE4: indices 3, 2, 1 (and a fourth pixel past the width).
        FormatCase{
            "I2",
            LV_COLOR_FORMAT_I2,
            3,
            1,
            1,
            cat(palette(4), {0xE4}),
            LV_COLOR_FORMAT_ARGB8888,
            {0x03, 0x13, 0x23, 0xF3, 0x02, 0x12, 0x22, 0xF2, 0x01, 0x11, 0x21, 0xF1}},
        FormatCase{
            "I4",
            LV_COLOR_FORMAT_I4,
            2,
            1,
            1,
            cat(palette(16), {0x1F}),
            LV_COLOR_FORMAT_ARGB8888,
            {0x01, 0x11, 0x21, 0xF1, 0x0F, 0x1F, 0x2F, 0xFF}},
        // Index 200: (200, 0x10 + 200 = 216, 0x20 + 200 = 232, 0xF0 + 8).
        FormatCase{
            "I8",
            LV_COLOR_FORMAT_I8,
            1,
            1,
            1,
            cat(palette(256), {200}),
            LV_COLOR_FORMAT_ARGB8888,
            {200, 216, 232, 0xF8}},
        // Two rows of 2 pixels, each row one byte: 0x80 then 0x40.
        FormatCase{
            "A1", LV_COLOR_FORMAT_A1, 2, 2, 1, {0x80, 0x40}, LV_COLOR_FORMAT_A8, {255, 0, 0, 255}},
        FormatCase{"A2", LV_COLOR_FORMAT_A2, 2, 1, 1, {0x60}, LV_COLOR_FORMAT_A8, {85, 170}},
        FormatCase{"A4", LV_COLOR_FORMAT_A4, 2, 1, 1, {0xF1}, LV_COLOR_FORMAT_A8, {255, 17}},
        FormatCase{"A8", LV_COLOR_FORMAT_A8, 2, 1, 2, {1, 2}, LV_COLOR_FORMAT_A8, {1, 2}},
        FormatCase{"L8", LV_COLOR_FORMAT_L8, 2, 1, 2, {9, 10}, LV_COLOR_FORMAT_L8, {9, 10}},
        // Rows padded to 4 bytes keep their stride.
        FormatCase{
            "RGB565",
            LV_COLOR_FORMAT_RGB565,
            1,
            2,
            4,
            {0x1F, 0x00, 0xAA, 0xAA, 0x00, 0xF8, 0xBB, 0xBB},
            LV_COLOR_FORMAT_RGB565,
            {0x1F, 0x00, 0xAA, 0xAA, 0x00, 0xF8, 0xBB, 0xBB}},
        FormatCase{
            "RGB565A8",
            LV_COLOR_FORMAT_RGB565A8,
            2,
            1,
            4,
            {0x1F, 0x00, 0x00, 0xF8, 0x80, 0x40},
            LV_COLOR_FORMAT_RGB565A8,
            {0x1F, 0x00, 0x00, 0xF8, 0x80, 0x40}},
        FormatCase{
            "RGB888",
            LV_COLOR_FORMAT_RGB888,
            1,
            1,
            3,
            {0x11, 0x22, 0x33},
            LV_COLOR_FORMAT_RGB888,
            {0x11, 0x22, 0x33}},
        FormatCase{
            "XRGB8888",
            LV_COLOR_FORMAT_XRGB8888,
            1,
            1,
            4,
            {0x11, 0x22, 0x33, 0x00},
            LV_COLOR_FORMAT_XRGB8888,
            {0x11, 0x22, 0x33, 0x00}},
        FormatCase{
            "ARGB8888",
            LV_COLOR_FORMAT_ARGB8888,
            1,
            1,
            4,
            {0x11, 0x22, 0x33, 0x44},
            LV_COLOR_FORMAT_ARGB8888,
            {0x11, 0x22, 0x33, 0x44}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A 1-bit icon: palette entry 0 transparent, entry 1 opaque white.
const Bytes kIconPalette = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
// One byte per row, leftmost pixel in the highest bit, the two lowest bits past the width: 0x30 is
// 0011 0000, so columns 2 and 3 are set.
const Bytes kIconRows = {0x30, 0x78, 0xCC, 0x84}; // 6 x 4: a chevron
// The same picture as text. The files are built from the bits and the expected frame from this
// text, so the two must be changed together.
const char* const kIconRowsText[] = {"..##..", ".####.", "##..##", "#....#"};

TEST_F(BinDecoder, CurrentAndOlderHeaderLayoutsDecodeTheSamePixels) {
    files["/ext/now.image"] = image_file(0x19, 0x07, 0, 6, 4, 1, cat(kIconPalette, kIconRows));
    // Older layout: the colour format in the first byte; the second byte is not read.
    files["/ext/old.image"] = image_file(0x07, 0x5A, 0, 6, 4, 1, cat(kIconPalette, kIconRows));
    Bytes now = decode("/ext/now.image");
    // Has to come before the older file is decoded, because the log is not cleared in between.
    EXPECT_FALSE(logged("Legacy"));
    Bytes old = decode("/ext/old.image");
    // 24 pixels of 4 bytes, 96 in all, with no row padding. It is an assertion because the lines
    // below index into the bytes.
    ASSERT_EQ(now.size(), 6u * 4 * 4);
    EXPECT_EQ(old, now);
    EXPECT_TRUE(logged(": Legacy bin image detected: /ext/old.image\n")) << all_logs();
    // White where the icon's bits are set: row 0, columns 2 and 3.
    EXPECT_EQ(now[(0 * 6 + 2) * 4 + 3], 0xFF);
    // The + 3 picks the alpha byte of a blue, green, red, alpha pixel; column 1 of the top row is
    // clear in 0x30 and so uses the transparent palette entry.
    EXPECT_EQ(now[(0 * 6 + 1) * 4 + 3], 0x00);
    lv_image_header_t h;
    ASSERT_EQ(lv_image_decoder_get_info("/ext/old.image", &h), LV_RESULT_OK);
    // The header is reported in the current layout even though this file's first byte is 0x07.
    EXPECT_EQ(h.magic, 0x19u);
    EXPECT_EQ(h.cf, unsigned(LV_COLOR_FORMAT_I1));
    EXPECT_EQ(h.w, 6u);
    EXPECT_EQ(h.flags, unsigned(LV_IMAGE_FLAGS_MODIFIABLE)); // file images may be changed
}

TEST_F(BinDecoder, HeadersOfDescriptorsSymbolsAndThePremultipliedFlag) {
    lv_image_dsc_t dsc = {};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_ARGB8888;
    // A second, unrelated flag is set as well, so that the next step can show that only the
    // premultiplied one is dropped.
    dsc.header.flags = LV_IMAGE_FLAGS_PREMULTIPLIED | LV_IMAGE_FLAGS_USER1;
    dsc.header.w = 3;
    lv_image_header_t h;
    ASSERT_EQ(lv_image_decoder_get_info(&dsc, &h), LV_RESULT_OK);
    EXPECT_EQ(h.flags, unsigned(LV_IMAGE_FLAGS_PREMULTIPLIED | LV_IMAGE_FLAGS_USER1)); // unchanged
    dsc.header.magic = 0x00; // not the current magic: not taken as premultiplied
    ASSERT_EQ(lv_image_decoder_get_info(&dsc, &h), LV_RESULT_OK);
    EXPECT_EQ(h.flags, unsigned(LV_IMAGE_FLAGS_USER1));
    // The first byte is above 0x7F, which makes LVGL take the string as a symbol and not as a
    // path. Its reported size is a fixed 1 x 1, not measured from a glyph.
    ASSERT_EQ(lv_image_decoder_get_info("\xEF\x80\x8C", &h), LV_RESULT_OK);
    EXPECT_EQ(h.w, 1u);
    EXPECT_EQ(h.h, 1u);
    EXPECT_EQ(h.cf, unsigned(LV_COLOR_FORMAT_A8));
    dsc.header.cf = LV_COLOR_FORMAT_UNKNOWN;
    EXPECT_EQ(lv_image_decoder_get_info(&dsc, &h), LV_RESULT_INVALID);
    EXPECT_TRUE(logged("Image color format is unknown"));
    // The callback on its own refuses a source type it does not know.
    lv_image_decoder_dsc_t odd = {};
    // Set by hand because the public calls work the type out from the source itself; calling the
    // callback directly is how this value gets in.
    odd.src_type = LV_IMAGE_SRC_UNKNOWN;
    EXPECT_EQ(lv_bin_decoder_info(decoder, &odd, &h), LV_RESULT_INVALID);
    EXPECT_TRUE(logged("Image get info found unknown src type"));
}

TEST_F(BinDecoder, OnlyTheImageExtensionIsDecoded) {
    // A valid image under every path below, so that the path alone can be the reason for a
    // refusal.
    Bytes icon = image_file(0x19, 0x07, 0, 6, 4, 1, cat(kIconPalette, kIconRows));
    // Each path misses the rule in its own way: another extension, the right one followed by more
    // text or by one more letter, a dot that belongs to the directory, no dot at all, and capital
    // letters.
    for (const char* path :
         {"/ext/a.png",
          "/ext/a.image.bak",
          "/ext/a.images",
          "/ext/dir.image/a",
          "/ext/image",
          "/ext/a.IMAGE"}) {
        files[path] = icon;
        lv_image_header_t h;
        EXPECT_EQ(lv_image_decoder_get_info(path, &h), LV_RESULT_INVALID) << path;
        EXPECT_TRUE(decode(path).empty()) << path;
    }
    EXPECT_TRUE(log_lines.empty()) << all_logs(); // left to other decoders, silently
    // The reverse case: a dot in a directory name does not hide the file's own extension.
    files["/ext/dir.png/a.image"] = icon;
    EXPECT_FALSE(decode("/ext/dir.png/a.image").empty());
}

TEST_F(BinDecoder, CompressedImagesAreRefused) {
    struct {
        uint8_t method;
        const char* text;
    } cases[] = {
        {1, "RLE decompress is not enabled"},
        {2, "LZ4 decompress is not enabled"},
        {5, "Unknown compression method: 5"}};
    for (auto& c : cases) {
        // Every case reuses one path, and the log is emptied so that the previous method's warning
        // cannot count for this one.
        log_lines.clear();
        // The compression header: method, compressed size 4, decompressed size 6.
        Bytes body = {c.method, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0, 1, 2, 3, 4};
        // Two RGB888 pixels need a stride of 6, which agrees with the decompressed size of 6 in
        // the body. The compression method is thus the only thing to refuse.
        files["/ext/z.image"] = image_file(0x19, 0x0F, LV_IMAGE_FLAGS_COMPRESSED, 2, 1, 6, body);
        lv_image_header_t h;
        // Asking for the info succeeds because it needs only the image header; the method is
        // looked at when the pixels are opened.
        EXPECT_EQ(lv_image_decoder_get_info("/ext/z.image", &h), LV_RESULT_OK);
        EXPECT_TRUE(decode("/ext/z.image").empty());
        EXPECT_TRUE(logged(std::string(": ") + c.text + "\n")) << all_logs();

        lv_image_dsc_t dsc = {};
        dsc.header = h;
        // Replaces the flags reported for the file, which are not those of a plain descriptor, and
        // leaves just the compressed one.
        dsc.header.flags = LV_IMAGE_FLAGS_COMPRESSED;
        dsc.data = body.data();
        dsc.data_size = uint32_t(body.size());
        // Cleared again so that the warning found below must come from the descriptor and not from
        // the file decoded above.
        log_lines.clear();
        EXPECT_TRUE(decode(&dsc).empty());
        EXPECT_TRUE(logged(c.text)) << all_logs();
    }
}

// One broken file, given as its complete bytes with the header included, and the text that some
// warning line must contain.
struct BadCase {
    const char* name;
    Bytes file;
    bool info_ok; // the header is readable, the pixels are not
    const char* warning;
};

class BinDecoderBad : public BinDecoder, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BinDecoderBad, RefusedWithItsWarningAndNoPicture) {
    const BadCase& c = GetParam();
    files["/ext/bad.image"] = c.file;
    lv_image_header_t h;
    // Compares two truth values, so a header that is accepted against expectation fails the test
    // as well.
    EXPECT_EQ(lv_image_decoder_get_info("/ext/bad.image", &h) == LV_RESULT_OK, c.info_ok);
    EXPECT_TRUE(decode("/ext/bad.image").empty());
    // The log holds the lines of both calls above, so the warning may come from reading the header
    // or from reading the pixels.
    EXPECT_TRUE(logged(c.warning)) << all_logs();
    // The image widget has no picture to show then; it never crashes.
    TestDisplay display;
    display.create(8, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* img = lv_image_create(display.screen());
    lv_image_set_src(img, "/ext/bad.image");
    lv_refr_now(display.disp);
    // The widget keeps a source whose header could be read, and the missing pixels show only when
    // it is drawn. With an unreadable header it has no source at all.
    EXPECT_EQ(lv_image_get_src(img) != nullptr, c.info_ok);
    EXPECT_EQ(display.buffer, Bytes(display.buffer.size(), 0));
}

// The lengths in the warnings follow from the data. short_rows has 5 bytes for two rows of 3, so
// the second read gets 2. short_palette has 6 of the 2 * 4 = 8 palette bytes. short_indices has 3
// bytes after its palette for 2 rows of 2. short_alpha_plane spends both bytes on colour and
// leaves 0 for alpha. In legacy_format_zero the first byte is not 0x19, so it is itself read as
// the format, and the 0x0F after it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Files,
    BinDecoderBad,
    ::testing::Values(
        BadCase{
            "short_header",
            {0x19, 0x0F, 0, 0, 1},
            false,
            "Read file header failed: 0 with len: 5, expected: 12"},
        BadCase{"empty", {}, false, "Read file header failed: 0 with len: 0, expected: 12"},
        BadCase{
            "format_zero",
            image_file(0x19, 0, 0, 1, 1, 3, {1, 2, 3}),
            false,
            "Image color format is unknown"},
        BadCase{
            "legacy_format_zero",
            image_file(0x00, 0x0F, 0, 1, 1, 3, {1, 2, 3}),
            false,
            "Image color format is unknown"},
        BadCase{
            "format_unknown",
            image_file(0x19, 0x3C, 0, 1, 1, 3, {1, 2, 3}),
            true,
            "Image color format is unknown"},
        BadCase{
            "format_255",
            image_file(0x19, 0xFF, 0, 1, 1, 3, {1, 2, 3}),
            true,
            "Image color format is unknown"},
        BadCase{
            "short_rows",
            image_file(0x19, 0x0F, 0, 1, 2, 3, {1, 2, 3, 4, 5}),
            true,
            "Read rgb file failed: 0, with len: 2, expected: 3"},
        BadCase{
            "short_alpha_plane",
            image_file(0x19, 0x14, 0, 1, 1, 2, {1, 2}),
            true,
            "Read rgb file failed: 0, with len: 0, expected: 1"},
        BadCase{
            "short_palette",
            image_file(0x19, 0x07, 0, 1, 1, 1, {0, 0, 0, 0, 1, 1}),
            true,
            "Read palette failed: 0, with len: 6, expected: 8"},
        BadCase{
            "short_indices",
            image_file(0x19, 0x09, 0, 4, 2, 2, cat(palette(16), {0x12, 0x34, 0x56})),
            true,
            "Read indexed image failed: 0, with len: 3, expected: 4"},
        BadCase{
            "huge",
            image_file(0x19, 0x10, 0, 0xFFFF, 0xFFFF, 0xFFFF, {1, 2, 3, 4}),
            true,
            "Draw buffer alloc failed"},
        BadCase{
            "stride_below_width",
            image_file(0x19, 0x0F, 0, 4, 1, 3, Bytes(12, 7)),
            true,
            "Draw buffer alloc failed"},
        BadCase{
            "compressed_header_cut",
            image_file(0x19, 0x0F, LV_IMAGE_FLAGS_COMPRESSED, 1, 1, 3, {1, 0}),
            true,
            "Read file header failed: 0 with len: 2, expected: 12"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Calls the decoder's two callbacks directly, which leaves room to remove the file between them.
TEST_F(BinDecoder, AFileGoneBetweenHeaderAndPixelsFailsToOpen) {
    files["/ext/gone.image"] = image_file(0x19, 0x0E, 0, 1, 1, 1, {9});
    lv_image_decoder_dsc_t dsc = {};
    dsc.src = "/ext/gone.image";
    dsc.src_type = LV_IMAGE_SRC_FILE;
    // The info callback reads the header through a file that is already open in the descriptor, so
    // the test opens it first.
    ASSERT_EQ(lv_fs_open(&dsc.file, "/ext/gone.image", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_EQ(lv_bin_decoder_info(decoder, &dsc, &dsc.header), LV_RESULT_OK);
    // Closed before the map is emptied, so that no open handle refers to an entry that is gone.
    lv_fs_close(&dsc.file);
    files.clear();
    EXPECT_EQ(lv_bin_decoder_open(decoder, &dsc), LV_RESULT_INVALID);
    EXPECT_TRUE(logged("Open file failed: 12")) << all_logs(); // LV_FS_RES_UNKNOWN: no handle
}

TEST_F(BinDecoder, ArgumentsIndexedPremultipliedAndTheWholeArea) {
    files["/ext/i.image"] =
        image_file(0x19, 0x07, 0, 2, 1, 1, cat({0, 0, 0, 0, 200, 100, 50, 128}, {0x40}));
    lv_image_decoder_args_t args = {};
    args.stride_auto = true;
    // Keeps the 1-bit indices and hands the palette out beside them, where the default would widen
    // every pixel to ARGB8888.
    args.use_indexed = true;
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/ext/i.image", &args), LV_RESULT_OK);
    EXPECT_EQ(dsc.decoded->header.cf, unsigned(LV_COLOR_FORMAT_I1));
    // An assertion, since the next line reads entry 1.
    ASSERT_EQ(dsc.palette_size, 2u);
    EXPECT_EQ(dsc.palette[1].blue, 200);
    lv_area_t full = {0, 0, 1, 0};
    // The minimum coordinates mark a walk that has not started. The first call then returns the
    // whole picture as one piece, and the second finds nothing left.
    lv_area_t piece = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
    ASSERT_EQ(lv_image_decoder_get_area(&dsc, &full, &piece), LV_RESULT_OK);
    EXPECT_EQ(piece.x2, 1);
    EXPECT_EQ(lv_image_decoder_get_area(&dsc, &full, &piece), LV_RESULT_INVALID); // all done
    lv_image_decoder_close(&dsc);

    // Premultiplied on request: (200 * 128 + 127) / 255 = 100, 50, 25; the descriptor's own
    // bytes stay as they are.
    Bytes argb = {200, 100, 50, 128};
    lv_image_dsc_t d = {};
    d.header.magic = LV_IMAGE_HEADER_MAGIC;
    d.header.cf = LV_COLOR_FORMAT_ARGB8888;
    d.header.w = 1;
    d.header.h = 1;
    d.header.stride = 4;
    d.data = argb.data();
    d.data_size = 4;
    args = {};
    args.stride_auto = true;
    args.premultiply = true;
    // The division drops the remainder: green is (100 * 128 + 127) / 255 = 50.7, which gives 50,
    // and blue's 25727 / 255 = 100.9 gives 100. Alpha stays 128.
    EXPECT_EQ(decode(&d, nullptr, &args), (Bytes{100, 50, 25, 128}));
    EXPECT_EQ(argb, (Bytes{200, 100, 50, 128}));
    // The smallest stride on request: padded rows are packed.
    Bytes padded = {1, 2, 0, 0, 3, 4, 0, 0};
    d.header.cf = LV_COLOR_FORMAT_L8;
    d.header.w = 2;
    d.header.h = 2;
    d.header.stride = 4;
    d.data = padded.data();
    d.data_size = 8;
    // Cleared arguments switch stride_auto off, and this is what asks for packed rows: 2 pixels of
    // one byte give a stride of 2 in place of the stored 4.
    args = {};
    lv_image_decoder_dsc_t packed;
    // Opened here and not through decode(), which hands back the bytes but not the stride.
    ASSERT_EQ(lv_image_decoder_open(&packed, &d, &args), LV_RESULT_OK);
    EXPECT_EQ(packed.decoded->header.stride, 2u);
    EXPECT_EQ(Bytes(packed.decoded->data, packed.decoded->data + 4), (Bytes{1, 2, 3, 4}));
    lv_image_decoder_close(&packed);
}

// ---- frames ----

Picture expected_icon_frame(int channels) {
    // Black 12 x 8; the rectangle 0x2060A0 at (2, 1) 8 x 6; the icon at (3, 2): white where
    // its bits are set, the rectangle through its transparent pixels.
    auto put = [&](Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        // Three channels are stored red, green, blue; a single one holds the brightness. The
        // weights add up to 256, so white stays 255 * 256 >> 8 = 255.
        if (channels == 3) {
            p.at(x, y)[0] = r;
            p.at(x, y)[1] = g;
            p.at(x, y)[2] = b;
        } else {
            p.at(x, y)[0] = uint8_t((77 * r + 151 * g + 28 * b) >> 8);
        }
    };
    Picture p(12, 8, channels);
    // Both bounds are inclusive: 8 columns from 2 to 9 and 6 rows from 1 to 6.
    for (int y = 1; y <= 6; y++)
        for (int x = 2; x <= 9; x++)
            put(p, x, y, 0x20, 0x60, 0xA0);
    // Must follow the rectangle, since it overwrites it. Clear icon pixels are skipped, which
    // leaves the rectangle's colour there.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            if (kIconRowsText[y][x] == '#')
                put(p, 3 + x, 2 + y, 0xFF, 0xFF, 0xFF);
    return p;
}

class IconFrame : public BinDecoder, public ::testing::WithParamInterface<lv_color_format_t> {};

TEST_P(IconFrame, OneBitIconWithATransparentBackgroundOverARectangle) {
    lv_color_format_t cf = GetParam();
    files["/ext/apps_assets/shared/images/icon.image"] =
        image_file(0x19, 0x07, 0, 6, 4, 1, cat(kIconPalette, kIconRows));
    TestDisplay display;
    display.create(12, 8, cf);
    // Set explicitly so that the frame does not depend on a default or themed screen background.
    lv_obj_set_style_bg_color(display.screen(), lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(display.screen(), LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_t* rect = lv_obj_create(display.screen());
    lv_obj_set_pos(rect, 2, 1);
    lv_obj_set_size(rect, 8, 6);
    lv_obj_set_style_bg_color(rect, lv_color_hex(0x2060A0), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(rect, LV_OPA_COVER, LV_PART_MAIN);
    // A child of the rectangle, so its position (1, 1) is relative: 2 + 1 and 1 + 1 give the (3,
    // 2) of the expected frame.
    lv_obj_t* img = lv_image_create(rect);
    lv_obj_set_pos(img, 1, 1);
    lv_image_set_src(img, "/ext/apps_assets/shared/images/icon.image");
    lv_refr_now(display.disp);
    // No size was set on the widget, so it takes 6 x 4 from the image header.
    EXPECT_EQ(lv_obj_get_width(img), 6);
    EXPECT_EQ(lv_obj_get_height(img), 4);
    Picture want = expected_icon_frame(cf == LV_COLOR_FORMAT_RGB888 ? 3 : 1);
    if (cf == LV_COLOR_FORMAT_L8) { // (77 * 0x20 + 151 * 0x60 + 28 * 0xA0) >> 8 = 83
        // Checks the expected picture itself against a value worked out by hand, before it is used
        // to judge the drawing.
        EXPECT_EQ(want.at(2, 1)[0], 83);
    }
    expect_golden(
        cf == LV_COLOR_FORMAT_RGB888 ? "icon_over_rect_rgb888" : "icon_over_rect_l8",
        want,
        display.picture());
    // Drawn again from scratch: the same bytes.
    Bytes first = display.buffer;
    // Marks the whole screen as changed; otherwise the refresh would have nothing to draw and the
    // comparison would prove nothing.
    lv_obj_invalidate(display.screen());
    lv_refr_now(display.disp);
    EXPECT_EQ(display.buffer, first);
}

INSTANTIATE_TEST_SUITE_P(
    Displays,
    IconFrame,
    ::testing::Values(LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8),
    [](const ::testing::TestParamInfo<lv_color_format_t>& info) {
        // These become test names, so they must be unique and free of punctuation.
        return std::string(info.param == LV_COLOR_FORMAT_RGB888 ? "RGB888" : "L8");
    });

TEST_F(BinDecoder, ImageWidgetWithADescriptorAtAnOpacityAndAMissingFile) {
    // A built-in 2 x 1 RGB565 picture: red, then blue.
    static const uint8_t px[] = {0x00, 0xF8, 0x1F, 0x00};
    lv_image_dsc_t dsc = {};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB565;
    dsc.header.w = 2;
    dsc.header.h = 1;
    dsc.header.stride = 4;
    dsc.data = px;
    dsc.data_size = sizeof px;
    TestDisplay display;
    // One pixel wider than the picture, so the third pixel shows that nothing is drawn past its
    // right edge.
    display.create(3, 1, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* img = lv_image_create(display.screen());
    lv_image_set_src(img, "/ext/missing.image");
    // The header of a missing file cannot be read, so the widget refuses the source at once,
    // before any drawing.
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    EXPECT_TRUE(logged("failed to get image info"));
    lv_image_set_src(img, &dsc);
    // The widget holds the descriptor's address, not a copy, so the descriptor must stay alive for
    // the refresh below.
    EXPECT_EQ(lv_image_get_src(img), &dsc);
    lv_obj_set_style_image_opa(img, 128, LV_PART_MAIN);
    lv_refr_now(display.disp);
    // Over black at 128: 255 * 128 >> 8 = 127. Stored blue, green, red.
    EXPECT_EQ(display.buffer, (Bytes{0, 0, 127, 127, 0, 0, 0, 0, 0}));
}

} // namespace
