// Image sources, headers, every pixel format read back, draw buffers, blending of decoded images,
// the decoder list, the canvas, the bar widget and outlines. Expected pixels are worked out by
// hand from the format descriptions and the blending rule in lvgl.h.
#include "expected_pixels.h"
#include "lvgl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace lvgl_test;
using vela_picture::Picture;

namespace {

// Follows images from the first byte of a source to pixels on a display and checks them against
// values worked out by hand. The first suites call single functions on byte arrays, with headers
// made by header_of, and LvImagePixel runs a table of stored formats through one test body. Layer
// is a one-row drawing target that needs no display. LvCanvasBar renders whole widgets: make sets
// up the display, lv_refr_now draws, and the result is compared with a Picture built by the
// helpers of expected_pixels.h.
lv_image_header_t header_of(lv_color_format_t cf, uint32_t w, uint32_t h, uint32_t stride) {
    lv_image_header_t hd;
    std::memset(&hd, 0, sizeof hd);
    hd.magic = LV_IMAGE_HEADER_MAGIC;
    hd.cf = cf;
    hd.w = w;
    hd.h = h;
    hd.stride = stride;
    return hd;
}

TEST(LvImageSource, TheFirstByteTellsTheKind) {
    lv_image_dsc_t dsc = {};
    // The header opens the descriptor and the magic, 0x19, opens the header. That is below 0x20,
    // so a descriptor cannot be mistaken for a path, which starts with a printable character.
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    EXPECT_EQ(lv_image_src_get_type(&dsc), LV_IMAGE_SRC_VARIABLE);
    EXPECT_EQ(lv_image_src_get_type("S:/ext/a.image"), LV_IMAGE_SRC_FILE);
    EXPECT_EQ(lv_image_src_get_type("/ext/a.image"), LV_IMAGE_SRC_FILE);
    EXPECT_EQ(lv_image_src_get_type(" "), LV_IMAGE_SRC_FILE);    // 0x20, the first printable
    EXPECT_EQ(lv_image_src_get_type("\x7F"), LV_IMAGE_SRC_FILE); // the last one below 0x80
    // The UTF-8 bytes of U+F00C. A first byte of 0x80 or more marks text to draw as a symbol,
    // since a plain ASCII path never starts with one.
    EXPECT_EQ(lv_image_src_get_type("\xEF\x80\x8C"), LV_IMAGE_SRC_SYMBOL);
    EXPECT_EQ(lv_image_src_get_type("\x80"), LV_IMAGE_SRC_SYMBOL);
    EXPECT_EQ(lv_image_src_get_type("\x1F"), LV_IMAGE_SRC_VARIABLE);
    EXPECT_EQ(lv_image_src_get_type(nullptr), LV_IMAGE_SRC_UNKNOWN);
}

TEST(LvImageHeader, TwelveLittleEndianBytesInTheFieldOrder) {
    // The struct is copied to and from raw bytes, so padding or a reordered field would break the
    // stored format.
    ASSERT_EQ(sizeof(lv_image_header_t), 12u);
    // The numbers are chosen so that the bytes count up in memory: 0x0302 is stored as 02 03,
    // 0x0504 as 04 05. A swapped field or byte order shows at once.
    lv_image_header_t h = header_of(LV_COLOR_FORMAT_I1, 0x0302, 0x0504, 0x0706);
    // Together the three flags are 0x8021, which appears low byte first as 21 80.
    h.flags = LV_IMAGE_FLAGS_PREMULTIPLIED | LV_IMAGE_FLAGS_MODIFIABLE | LV_IMAGE_FLAGS_USER8;
    h.reserved_2 = 0x0908;
    uint8_t bytes[12];
    std::memcpy(bytes, &h, 12);
    const uint8_t want[12] = {
        0x19, 0x07, 0x21, 0x80, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), std::vector<uint8_t>(want, want + 12));
    // The flag values and the format numbers the files carry.
    EXPECT_EQ(LV_IMAGE_FLAGS_COMPRESSED, 0x08);
    EXPECT_EQ(LV_IMAGE_FLAGS_ALLOCATED, 0x10);
    EXPECT_EQ(LV_COLOR_FORMAT_RGB888, 15);
    EXPECT_EQ(LV_COLOR_FORMAT_RGB565A8, 20);
}

TEST(LvDrawBuf, StridesSizesAndTheSizeLimit) {
    // Rows are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes, and below 3 pixels of 4
    // bits are 12 bits, also 2 bytes.
    EXPECT_EQ(lv_draw_buf_width_to_stride(9, LV_COLOR_FORMAT_I1), 2u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(3, LV_COLOR_FORMAT_I2), 1u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(3, LV_COLOR_FORMAT_A4), 2u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(5, LV_COLOR_FORMAT_RGB888), 15u);
    // The stride of RGB565A8 covers the colour plane only, 5 * 2 bytes; the alpha plane has rows
    // of half that length.
    EXPECT_EQ(lv_draw_buf_width_to_stride(5, LV_COLOR_FORMAT_RGB565A8), 10u);
    // Palette 16 * 4 before two rows of 2; RGB565A8: 2 rows of 10 and 2 alpha rows of 5.
    EXPECT_EQ(lv_draw_buf_data_size(2, LV_COLOR_FORMAT_I4, 2), 68u);
    EXPECT_EQ(lv_draw_buf_data_size(2, LV_COLOR_FORMAT_RGB565A8, 10), 30u);
    // The product is 4294836225, which just fits 32 unsigned bits. The ull keeps the expected
    // value from being computed, and overflowing, as a signed int.
    EXPECT_EQ(lv_draw_buf_data_size(65535, LV_COLOR_FORMAT_ARGB8888, 65535), 65535ull * 65535);

    // A stride of 0 asks for the tightest one: 3 pixels of 4 bytes make 12, and two rows make 24.
    lv_draw_buf_t* b = lv_draw_buf_create(3, 2, LV_COLOR_FORMAT_ARGB8888, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.stride, 12u);
    EXPECT_EQ(b->data_size, 24u);
    EXPECT_EQ(b->header.flags, LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE);
    lv_draw_buf_destroy(b);
    // 256 x 256 ARGB8888 is exactly the limit; one row more is refused, as is a short stride.
    b = lv_draw_buf_create(256, 256, LV_COLOR_FORMAT_ARGB8888, 0);
    ASSERT_NE(b, nullptr);
    lv_draw_buf_destroy(b);
    EXPECT_EQ(lv_draw_buf_create(256, 257, LV_COLOR_FORMAT_ARGB8888, 0), nullptr);
    // This size needs more than 32 bits, so the limit has to hold without the product wrapping
    // round.
    EXPECT_EQ(lv_draw_buf_create(65535, 65535, LV_COLOR_FORMAT_ARGB8888, 0), nullptr);
    // Four pixels of 3 bytes need a stride of 12.
    EXPECT_EQ(lv_draw_buf_create(4, 1, LV_COLOR_FORMAT_RGB888, 11), nullptr);
    EXPECT_EQ(lv_draw_buf_create(4, 1, LV_COLOR_FORMAT_UNKNOWN, 0), nullptr);
}

// One stored pixel to read back. data holds what follows a header: the palette if the format has
// one, then the rows, then an alpha plane if there is one. stride is in bytes and counts neither
// palette nor alpha plane.
struct PxCase {
    const char* name;
    lv_color_format_t cf;
    uint32_t w, h, stride;
    std::vector<uint8_t> data;
    int32_t x, y;
    lv_color32_t want; // blue, green, red, alpha
};

// Palette entries are 4 bytes each and come before the rows, so with two entries the first pixel
// byte is at offset 8.
std::vector<uint8_t> palette_then(std::vector<uint8_t> palette, std::vector<uint8_t> rows) {
    palette.insert(palette.end(), rows.begin(), rows.end());
    return palette;
}

// Palettes whose entry k is (k, 2k, 3k, 255 - k): an entry read shows which index was taken.
std::vector<uint8_t> counting_palette(int n) {
    // Entry 80 is (80, 160, 240, 175), the 0x50, 0xA0, 0xF0, 0xAF of the I8 case. Above entry 85
    // the tripled value wraps in its byte, but the first byte still names the index.
    std::vector<uint8_t> p;
    for (int k = 0; k < n; k++)
        p.insert(p.end(), {uint8_t(k), uint8_t(2 * k), uint8_t(3 * k), uint8_t(255 - k)});
    return p;
}

class LvImagePixel : public ::testing::TestWithParam<PxCase> {};

TEST_P(LvImagePixel, ReadsTheStoredPixel) {
    const PxCase& c = GetParam();
    lv_image_header_t h = header_of(c.cf, c.w, c.h, c.stride);
    lv_color32_t got = lv_image_buf_get_px(&h, c.data.data(), c.x, c.y);
    // Channels are compared one by one so that a failure names the wrong one.
    EXPECT_EQ(got.blue, c.want.blue);
    EXPECT_EQ(got.green, c.want.green);
    EXPECT_EQ(got.red, c.want.red);
    EXPECT_EQ(got.alpha, c.want.alpha);
}

// The name of each case becomes part of the test name, so it must be unique and use only letters,
// digits and underscores. Offsets to check a new case by: in I1_row_two_after_stride the palette
// takes 8 bytes, row 1 adds a stride of 2 and pixel 8 one more byte, giving 11, the 0x80. In the
// RGB565A8 case two colour rows of 2 bytes put the alpha of row 1 at 2 * 2 + 1 = 5. Alpha-only
// formats read as black, with the value widened to 0 ... 255: 2 of 3 is 170, 3 of 15 is 51.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    LvImagePixel,
    ::testing::Values(
        // 0b10100000: pixels 1, 0, 1, first pixel in the top bit.
        PxCase{
            "I1_first",
            LV_COLOR_FORMAT_I1,
            3,
            1,
            1,
            palette_then(counting_palette(2), {0xA0}),
            0,
            0,
            {1, 2, 3, 254}},
        PxCase{
            "I1_second",
            LV_COLOR_FORMAT_I1,
            3,
            1,
            1,
            palette_then(counting_palette(2), {0xA0}),
            1,
            0,
            {0, 0, 0, 255}},
        PxCase{
            "I1_row_two_after_stride",
            LV_COLOR_FORMAT_I1,
            9,
            2,
            2,
            palette_then(counting_palette(2), {0x00, 0x00, 0x00, 0x80}),
            8,
            1,
            {1, 2, 3, 254}},
        // 0b00011011: indices 0, 1, 2, 3.
        PxCase{
            "I2_third",
            LV_COLOR_FORMAT_I2,
            4,
            1,
            1,
            palette_then(counting_palette(4), {0x1B}),
            2,
            0,
            {2, 4, 6, 253}},
        PxCase{
            "I4_high_nibble_first",
            LV_COLOR_FORMAT_I4,
            2,
            1,
            1,
            palette_then(counting_palette(16), {0x5A}),
            0,
            0,
            {5, 10, 15, 250}},
        PxCase{
            "I4_low_nibble",
            LV_COLOR_FORMAT_I4,
            2,
            1,
            1,
            palette_then(counting_palette(16), {0x5A}),
            1,
            0,
            {10, 20, 30, 245}},
        PxCase{
            "I8",
            LV_COLOR_FORMAT_I8,
            2,
            1,
            2,
            palette_then(counting_palette(256), {0x00, 0x50}),
            1,
            0,
            {0x50, 0xA0, 0xF0, 0xAF}},
        PxCase{"A1", LV_COLOR_FORMAT_A1, 2, 1, 1, {0x40}, 1, 0, {0, 0, 0, 255}},
        PxCase{"A2_two_of_three", LV_COLOR_FORMAT_A2, 4, 1, 1, {0x1B}, 2, 0, {0, 0, 0, 170}},
        PxCase{"A2_one_of_three", LV_COLOR_FORMAT_A2, 4, 1, 1, {0x1B}, 1, 0, {0, 0, 0, 85}},
        PxCase{"A4", LV_COLOR_FORMAT_A4, 2, 1, 1, {0x3F}, 0, 0, {0, 0, 0, 51}},
        PxCase{"A8", LV_COLOR_FORMAT_A8, 1, 1, 1, {0x7B}, 0, 0, {0, 0, 0, 0x7B}},
        PxCase{"L8", LV_COLOR_FORMAT_L8, 2, 1, 2, {0x00, 0x40}, 1, 0, {0x40, 0x40, 0x40, 255}},
        PxCase{"RGB565_red", LV_COLOR_FORMAT_RGB565, 1, 1, 2, {0x00, 0xF8}, 0, 0, {0, 0, 255, 255}},
        // 0x8410: red 16, green 32, blue 16 -> 16 << 3 | 16 >> 2 = 132, 32 << 2 | 32 >> 4 = 130.
        PxCase{
            "RGB565_mid",
            LV_COLOR_FORMAT_RGB565,
            1,
            1,
            2,
            {0x10, 0x84},
            0,
            0,
            {132, 130, 132, 255}},
        // Blue 0x001F in the colour plane, 0x80 in the alpha plane after both rows.
        PxCase{
            "RGB565A8",
            LV_COLOR_FORMAT_RGB565A8,
            1,
            2,
            2,
            {0x00, 0x00, 0x1F, 0x00, 0x11, 0x80},
            0,
            1,
            {255, 0, 0, 0x80}},
        PxCase{
            "RGB888_second_row",
            LV_COLOR_FORMAT_RGB888,
            1,
            2,
            4,
            {1, 2, 3, 0, 4, 5, 6, 0},
            0,
            1,
            {4, 5, 6, 255}},
        PxCase{
            "XRGB8888_ignores_x",
            LV_COLOR_FORMAT_XRGB8888,
            1,
            1,
            4,
            {0x11, 0x22, 0x33, 0x00},
            0,
            0,
            {0x11, 0x22, 0x33, 255}},
        PxCase{
            "ARGB8888",
            LV_COLOR_FORMAT_ARGB8888,
            2,
            1,
            8,
            {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44},
            1,
            0,
            {0x11, 0x22, 0x33, 0x44}}),
    [](const ::testing::TestParamInfo<PxCase>& info) { return std::string(info.param.name); });

TEST(LvImageConvert, IndexedWidensThroughThePaletteAndPremultipliesIt) {
    // I1 2 x 1, pixels 0 then 1; entry 1 (blue 200, green 100, red 50, alpha 128).
    std::vector<uint8_t> data = {0, 0, 0, 0, 200, 100, 50, 128, 0x40};
    lv_image_header_t h = header_of(LV_COLOR_FORMAT_I1, 2, 1, 1);
    // With false the palette entry is copied as it stands, colour not multiplied by alpha.
    lv_draw_buf_t* plain = lv_image_decode_indexed(&h, data.data(), false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->header.cf, LV_COLOR_FORMAT_ARGB8888);
    EXPECT_EQ(
        std::vector<uint8_t>(plain->data, plain->data + 8),
        (std::vector<uint8_t>{0, 0, 0, 0, 200, 100, 50, 128}));
    lv_draw_buf_destroy(plain);
    // (200 * 128 + 127) / 255 = 100, (100 * 128 + 127) / 255 = 50, (50 * 128 + 127) / 255 = 25.
    lv_draw_buf_t* pre = lv_image_decode_indexed(&h, data.data(), true);
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(pre->data + 4, pre->data + 8),
        (std::vector<uint8_t>{100, 50, 25, 128}));
    EXPECT_TRUE(pre->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED);
    // Already premultiplied: refused, nothing changes.
    EXPECT_EQ(lv_draw_buf_premultiply(pre), LV_RESULT_INVALID);
    // A second pass would have made this (100 * 128 + 127) / 255 = 50.
    EXPECT_EQ(pre->data[4], 100);
    lv_draw_buf_destroy(pre);
}

TEST(LvImageConvert, AlphaOnlyWidensToA8) {
    // Five pixels of 2 bits are 10 bits, hence a stride of 2; the fifth pixel sits in the top two
    // bits of the second byte.
    lv_image_header_t h = header_of(LV_COLOR_FORMAT_A2, 5, 1, 2);
    const uint8_t rows[] = {0x1B, 0xC0}; // 0, 1, 2, 3, then 3
    lv_draw_buf_t* a8 = lv_image_decode_alpha_only(&h, rows);
    ASSERT_NE(a8, nullptr);
    EXPECT_EQ(a8->header.cf, LV_COLOR_FORMAT_A8);
    EXPECT_EQ(
        std::vector<uint8_t>(a8->data, a8->data + 5), (std::vector<uint8_t>{0, 85, 170, 255, 255}));
    lv_draw_buf_destroy(a8);
}

TEST(LvImageConvert, StrideAdjustMovesRowsBothWays) {
    // Two pixels a row with a stride of 4 leave two padding bytes, the 9s below, and fix the
    // buffer at 12 bytes for the whole test.
    lv_draw_buf_t* b = lv_draw_buf_create(2, 3, LV_COLOR_FORMAT_L8, 4);
    ASSERT_NE(b, nullptr);
    const uint8_t rows[] = {1, 2, 9, 9, 3, 4, 9, 9, 5, 6, 9, 9};
    std::memcpy(b->data, rows, sizeof rows);
    // Rows move inside one buffer. Narrowing must go from the top row down, as row 2 lands at
    // offset 4, where row 1 was; widening must go from the bottom up, or row 1 at offset 3 would
    // run over row 2 at offset 4.
    ASSERT_EQ(lv_draw_buf_adjust_stride(b, 2), LV_RESULT_OK);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(lv_draw_buf_adjust_stride(b, 3), LV_RESULT_OK);
    // With a stride of 3, row 1 starts at byte 3 and row 2 at byte 6, so byte 7 is the last pixel.
    EXPECT_EQ(b->data[3], 3);
    EXPECT_EQ(b->data[7], 6);
    EXPECT_EQ(lv_draw_buf_adjust_stride(b, 5), LV_RESULT_INVALID); // 15 bytes do not fit in 12
    EXPECT_EQ(lv_draw_buf_adjust_stride(b, 1), LV_RESULT_INVALID); // below a row
    lv_draw_buf_destroy(b);
}

// A 3 x 1 RGB888 layer over the given background.
struct Layer {
    std::vector<uint8_t> buf;
    lv_layer_t layer;
    // There is a single row, so the stride is the whole buffer, and bg must hold exactly w pixels
    // of the format cf.
    Layer(int w, lv_color_format_t cf, std::vector<uint8_t> bg) : buf(std::move(bg)) {
        // This points into the object's own vector: resizing buf or copying the Layer would leave
        // the pointer aimed at the wrong memory.
        layer.buf = buf.data();
        layer.color_format = cf;
        layer.stride = uint32_t(buf.size());
        lv_area_set(&layer.buf_area, 0, 0, w - 1, 0);
        layer.clip_area = layer.buf_area;
    }
};

TEST(LvDrawImage, StraightPremultipliedOpacityAndRecolour) {
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    // Red at alpha 128 over blue: red (255 * 128) >> 8 = 127, blue (255 * 127) >> 8 = 126.
    const uint8_t straight[] = {0, 0, 255, 128};
    lv_image_header_t h = header_of(LV_COLOR_FORMAT_ARGB8888, 1, 1, 4);
    // Pixels are stored blue first, so {255, 0, 0} is blue and the straight red source is {0, 0,
    // 255, 128}.
    Layer a(1, LV_COLOR_FORMAT_RGB888, {255, 0, 0});
    lv_draw_image_buf(&a.layer, &d, &h, straight, 0, 0);
    EXPECT_EQ(a.buf, (std::vector<uint8_t>{126, 0, 127}));

    // Premultiplied grey 128 at alpha 128 over white: 128 + (255 * 127 >> 8) = 254.
    const uint8_t pre[] = {128, 128, 128, 128};
    // The flag says that the colour already contains its alpha, so only the background is scaled.
    // Treated as straight alpha, the same bytes would give 64 + 126 = 190.
    h.flags = LV_IMAGE_FLAGS_PREMULTIPLIED;
    Layer b(1, LV_COLOR_FORMAT_RGB888, {255, 255, 255});
    lv_draw_image_buf(&b.layer, &d, &h, pre, 0, 0);
    EXPECT_EQ(b.buf, (std::vector<uint8_t>{254, 254, 254}));

    // An opaque pixel at image opacity 51 over black: 255 * 51 >> 8 = 50.
    const uint8_t white[] = {255, 255, 255, 255};
    // The header is reused, so the premultiplied flag from the step above has to go.
    h.flags = 0;
    d.opa = 51;
    Layer c(1, LV_COLOR_FORMAT_L8, {0});
    lv_draw_image_buf(&c.layer, &d, &h, white, 0, 0);
    EXPECT_EQ(c.buf, (std::vector<uint8_t>{50}));

    // A8 draws in the recolour: 0x804020 at full alpha, then nothing where alpha is 0.
    d.opa = LV_OPA_COVER;
    d.recolor = lv_color_hex(0x804020);
    const uint8_t alpha[] = {255, 0};
    lv_image_header_t ha = header_of(LV_COLOR_FORMAT_A8, 2, 1, 2);
    Layer e(2, LV_COLOR_FORMAT_RGB888, {1, 2, 3, 4, 5, 6});
    lv_draw_image_buf(&e.layer, &d, &ha, alpha, 0, 0);
    // 0x804020 is stored blue first as 20 40 80, and the second pixel keeps the background 4, 5,
    // 6.
    EXPECT_EQ(e.buf, (std::vector<uint8_t>{0x20, 0x40, 0x80, 4, 5, 6}));
}

TEST(LvDrawImage, ClippedToTheLayerClipArea) {
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    const uint8_t grey[] = {10, 20, 30};
    lv_image_header_t h = header_of(LV_COLOR_FORMAT_L8, 3, 1, 3);
    Layer l(3, LV_COLOR_FORMAT_L8, {0, 0, 0});
    // Column 0 is still in the buffer but no longer in the clip area.
    l.layer.clip_area.x1 = 1;
    lv_draw_image_buf(&l.layer, &d, &h, grey, -1, 0); // pixel 0 lies left of the layer
    // Shifted by -1, value 20 falls on the clipped column 0 and 30 on column 1; the image does not
    // reach column 2.
    EXPECT_EQ(l.buf, (std::vector<uint8_t>{0, 30, 0}));
}

class LvDecoderList : public Toolkit {};

// The numbers of the decoders in the order they were asked. Two walks over two decoders fill all
// four slots, so ask_count must be set back before more queries.
int asked[4];
int ask_count;

// A decoder callback is a plain function pointer and carries no state, so the template makes a
// separate function for each number. Only number 1 accepts the source, yet each one writes to the
// header, which lets the test see whose answer was kept.
template <int N>
lv_result_t answer(lv_image_decoder_t*, lv_image_decoder_dsc_t*, lv_image_header_t* h) {
    asked[ask_count++] = N;
    h->w = N;
    h->cf = LV_COLOR_FORMAT_L8;
    return N == 1 ? LV_RESULT_OK : LV_RESULT_INVALID;
}

TEST_F(LvDecoderList, NewestFirstUntilOneKnowsTheSource) {
    ask_count = 0;
    lv_image_decoder_t* first = lv_image_decoder_create();
    lv_image_decoder_set_info_cb(first, answer<1>);
    lv_image_decoder_t* second = lv_image_decoder_create();
    lv_image_decoder_set_info_cb(second, answer<2>);
    // Passing null starts the walk at the head of the list, which is the decoder created last.
    EXPECT_EQ(lv_image_decoder_get_next(nullptr), second);
    EXPECT_EQ(lv_image_decoder_get_next(second), first);
    EXPECT_EQ(lv_image_decoder_get_next(first), nullptr);
    lv_image_dsc_t dsc = {};
    lv_image_header_t h;
    EXPECT_EQ(lv_image_decoder_get_info(&dsc, &h), LV_RESULT_OK);
    ASSERT_EQ(ask_count, 2);
    EXPECT_EQ(asked[0], 2);
    EXPECT_EQ(asked[1], 1);
    // The refusing decoder had already written 2 here; the accepting one, asked later, replaced
    // it.
    EXPECT_EQ(h.w, 1u);
    // No decoder opens it (none has an open callback), and an unknown source asks nobody.
    lv_image_decoder_dsc_t open;
    EXPECT_EQ(lv_image_decoder_open(&open, &dsc, nullptr), LV_RESULT_INVALID);
    // Earlier queries already counted, so only a reset makes the zero below mean that nobody was
    // asked.
    ask_count = 0;
    EXPECT_EQ(lv_image_decoder_get_info(nullptr, &h), LV_RESULT_INVALID);
    EXPECT_EQ(ask_count, 0);
    lv_image_decoder_delete(second);
    // Deleting the head leaves the older decoder in its place.
    EXPECT_EQ(lv_image_decoder_get_next(nullptr), first);
}

class LvCanvasBar : public Toolkit {
  protected:
    // Has to run before blank or any drawing, since both use the display it creates. The opaque
    // black screen gives the widgets a known background that matches the blank picture.
    void make(int32_t w, int32_t h, lv_color_format_t cf) {
        display.create(w, h, cf);
        lv_obj_set_style_bg_color(display.screen(), lv_color_black(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(display.screen(), LV_OPA_COVER, LV_PART_MAIN);
    }
    Picture blank() const {
        // A Picture has three channels for RGB888 and one grey channel otherwise; put picks the
        // conversion from that count.
        return Picture(display.width, display.height, display.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 1);
    }
    TestDisplay display;
};

TEST_F(LvCanvasBar, CanvasShowsItsBufferWithAlphaOverWhatIsBehind) {
    make(4, 2, LV_COLOR_FORMAT_RGB888);
    // An opaque blue object lies behind the canvas, so transparent and half-transparent canvas
    // pixels have something to show.
    lv_obj_t* back = lv_obj_create(display.screen());
    lv_obj_set_size(back, 4, 2);
    lv_obj_set_style_bg_color(back, lv_color_hex(0x0000FF), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(back, LV_OPA_COVER, LV_PART_MAIN);
    // Four bytes for each of the 2 x 2 pixels. The canvas draws from this memory, so the vector
    // must live as long as the canvas is drawn. The 0xEE filling shows up if the fill misses a
    // pixel.
    std::vector<uint8_t> pixels(2 * 2 * 4, 0xEE);
    lv_obj_t* canvas = lv_canvas_create(display.screen());
    // From here canvas pixel (x, y) appears at display pixel (x + 1, y).
    lv_obj_set_pos(canvas, 1, 0);
    lv_canvas_set_buffer(canvas, pixels.data(), 2, 2, LV_COLOR_FORMAT_ARGB8888);
    lv_canvas_fill_bg(canvas, lv_color_hex(0xFF0000), LV_OPA_COVER);
    lv_canvas_set_px(canvas, 1, 1, lv_color_hex(0x00FF00), LV_OPA_TRANSP);
    lv_canvas_set_px(canvas, 0, 1, lv_color_hex(0x00FF00), 128);
    lv_refr_now(display.disp);
    // The size was never set by hand; the canvas takes it from its buffer.
    EXPECT_EQ(lv_obj_get_width(canvas), 2);
    EXPECT_EQ(lv_obj_get_height(canvas), 2);
    // This reads what is stored, not what was blended: green stays 255 with its alpha beside it.
    lv_color32_t px = lv_canvas_get_px(canvas, 0, 1);
    EXPECT_EQ(px.green, 255);
    EXPECT_EQ(px.alpha, 128);

    // Row 0: blue, red, red, blue. Row 1: blue; green at 128 over blue: green 255 * 128 >> 8
    // = 127, blue 255 * 127 >> 8 = 126; transparent: blue; blue.
    Picture want = blank();
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 2; y++)
            put(want, x, y, rgb_of(0x0000FF));
    put(want, 1, 0, rgb_of(0xFF0000));
    put(want, 2, 0, rgb_of(0xFF0000));
    put(want, 1, 1, {0, 127, 126});
    EXPECT_TRUE(vela_picture::compare(want, display.picture()).equal)
        << vela_picture::compare(want, display.picture()).message;

    // Pixels copied in from another buffer show after the copy's own invalidation.
    lv_draw_buf_t* src = lv_draw_buf_create(3, 1, LV_COLOR_FORMAT_ARGB8888, 0);
    ASSERT_NE(src, nullptr);
    const uint8_t row[] = {0, 0, 0, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 255};
    std::memcpy(src->data, row, sizeof row);
    // Areas include both ends, so each of these is one pixel: the white middle one of the source
    // goes to canvas pixel (1, 0), display pixel (2, 0).
    lv_area_t from = {1, 0, 1, 0}, to = {1, 0, 1, 0};
    lv_canvas_copy_buf(canvas, &to, src, &from);
    // The source goes away before the refresh, so the canvas must have copied the pixels rather
    // than kept a reference.
    lv_draw_buf_destroy(src);
    lv_refr_now(display.disp);
    put(want, 2, 0, rgb_of(0xFFFFFF));
    EXPECT_TRUE(vela_picture::compare(want, display.picture()).equal)
        << vela_picture::compare(want, display.picture()).message;
}

// A bar 24 x 8: the track white at opacity 51 with radius 3 and padding 1; the indicator radius 3,
// horizontal gradient 0x104224 -> 0x16A34A; value 50 of 0 ... 100.
lv_obj_t* build_bar(lv_obj_t* screen) {
    lv_obj_t* bar = lv_bar_create(screen);
    lv_obj_set_size(bar, 24, 8);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_20, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_all(bar, 1, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x104224), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    // Without animation the value holds at once, so the first refresh already draws the final
    // width.
    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    return bar;
}

Picture expected_bar(Picture want) {
    // Radius 3 takes exactly the outermost pixel of each corner (its centre is 3.54 from the
    // corner circle's centre, its neighbours 2.92).
    auto corner = [](int x, int y, int x1, int y1, int x2, int y2) {
        // Bounds are inclusive, and only the four corner pixels match; a larger radius would need
        // more pixels left out.
        return (x == x1 || x == x2) && (y == y1 || y == y2);
    };
    // Track: white at 51 over black = 50 in every channel and in grey.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 24; x++)
            if (!corner(x, y, 0, 0, 23, 7))
                for (int c = 0; c < want.channels; c++)
                    want.at(x, y)[c] = 50;
    // Indicator: inside the padding 22 x 6 from (1, 1); 50 % of 22 = 11 columns (1 ... 11);
    // column i of 11 is c0 + (c1 - c0) * i / 10, drawn over the track.
    Rgb c0 = rgb_of(0x104224), c1 = rgb_of(0x16A34A);
    // Dividing by 10, one less than the 11 columns, makes the first column exactly the start
    // colour and the last exactly the end colour. The divisions round down.
    for (int i = 0; i < 11; i++) {
        Rgb c = {
            uint8_t(c0.r + (c1.r - c0.r) * i / 10),
            uint8_t(c0.g + (c1.g - c0.g) * i / 10),
            uint8_t(c0.b + (c1.b - c0.b) * i / 10)};
        // The four corners of the indicator are skipped, so the track value 50 written before
        // shows through there.
        for (int y = 1; y <= 6; y++)
            if (!corner(1 + i, y, 1, 1, 11, 6))
                put(want, 1 + i, y, c);
    }
    return want;
}

TEST_F(LvCanvasBar, RoundedBarWithAGradientIndicatorOnRgb888) {
    make(24, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* bar = build_bar(display.screen());
    lv_refr_now(display.disp);
    lv_area_t indic;
    ASSERT_TRUE(lv_bar_get_indicator_area(bar, &indic));
    // Both ends belong to the area: 1 ... 11 is 11 columns, half of the 22 inside the padding.
    EXPECT_EQ(indic.x1, 1);
    EXPECT_EQ(indic.x2, 11);
    Picture want = expected_bar(blank());
    // Spot checks: column 5 (x = 6) is 0x10 + 6 * 5 / 10 = 19, 0x42 + 97 * 5 / 10 = 114,
    // 0x24 + 38 * 5 / 10 = 55; the last column is the end colour.
    EXPECT_EQ(want.at(6, 3)[0], 19);
    EXPECT_EQ(want.at(6, 3)[1], 114);
    EXPECT_EQ(want.at(6, 3)[2], 55);
    EXPECT_EQ(want.at(11, 3)[1], 0xA3);
    // Column 12 is the first one past the indicator and shows the bare track.
    EXPECT_EQ(want.at(12, 3)[1], 50);
    expect_golden("bar_gradient_rgb888", want, display.picture());
}

TEST_F(LvCanvasBar, RoundedBarWithAGradientIndicatorOnL8) {
    make(24, 8, LV_COLOR_FORMAT_L8);
    build_bar(display.screen());
    lv_refr_now(display.disp);
    Picture want = expected_bar(blank());
    // Column 5: (77 * 19 + 151 * 114 + 28 * 55) >> 8 = (1463 + 17214 + 1540) >> 8 = 78.
    EXPECT_EQ(want.at(6, 3)[0], 78);
    expect_golden("bar_gradient_l8", want, display.picture());
    // Rendering again from scratch gives the same bytes.
    std::vector<uint8_t> first = display.buffer;
    lv_obj_invalidate(display.screen());
    lv_refr_now(display.disp);
    EXPECT_EQ(display.buffer, first);
}

TEST_F(LvCanvasBar, BarValuesStayInTheRangeAndTheMinimumDrawsNoIndicator) {
    make(24, 8, LV_COLOR_FORMAT_L8);
    lv_obj_t* bar = build_bar(display.screen());
    lv_bar_set_range(bar, 10, 20);
    EXPECT_EQ(lv_bar_get_value(bar), 20); // 50 moved into the range
    lv_bar_set_value(bar, -5, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 10);
    // Nothing is drawn in this test, so the layout has to be brought up to date by hand before the
    // indicator area means anything.
    lv_obj_update_layout(bar);
    lv_area_t a;
    // At the minimum the indicator has no columns; the call reports that by returning false, not
    // by an empty area.
    EXPECT_FALSE(lv_bar_get_indicator_area(bar, &a));
    lv_bar_set_value(bar, 15, LV_ANIM_OFF); // half of 22
    ASSERT_TRUE(lv_bar_get_indicator_area(bar, &a));
    EXPECT_EQ(lv_area_get_width(&a), 11);
    // A bar higher than wide grows from the bottom: 5 x 12, padding 1, 15 of 10 ... 20 -> 5 rows.
    lv_obj_set_size(bar, 5, 12);
    lv_obj_update_layout(bar);
    ASSERT_TRUE(lv_bar_get_indicator_area(bar, &a));
    EXPECT_EQ(a.y2, 10);
    EXPECT_EQ(a.y1, 6);
}

TEST_F(LvCanvasBar, OutlineIsARingOutsideTheObject) {
    make(10, 10, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = lv_obj_create(display.screen());
    lv_obj_set_size(o, 4, 4);
    lv_obj_set_pos(o, 3, 3);
    lv_obj_set_style_bg_color(o, lv_color_hex(0x808080), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, LV_PART_MAIN);
    // Width 1 and pad 1 put the ring two pixels outside the object: 3 - 2 = 1 on the near side and
    // 6 + 2 = 8 on the far side.
    lv_obj_set_style_outline_width(o, 1, LV_PART_MAIN);
    lv_obj_set_style_outline_pad(o, 1, LV_PART_MAIN);
    lv_obj_set_style_outline_color(o, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_outline_opa(o, LV_OPA_20, LV_PART_MAIN);
    lv_refr_now(display.disp);
    // The object 3 ... 6 (grey 128); a gap of 1 (2 and 7 black); the ring 1 and 8 at white
    // over black at 51 = 50.
    Picture want = blank();
    for (int y = 1; y <= 8; y++)
        for (int x = 1; x <= 8; x++) {
            // The loops cover just the square 1 ... 8, so lying on any of its edges is enough to
            // be in the ring, corners included.
            bool ring = x == 1 || x == 8 || y == 1 || y == 8;
            bool body = x >= 3 && x <= 6 && y >= 3 && y <= 6;
            want.at(x, y)[0] = ring ? 50 : body ? 128 : 0;
        }
    EXPECT_TRUE(vela_picture::compare(want, display.picture()).equal)
        << vela_picture::compare(want, display.picture()).message;
    // A style change redraws the ring too: the object's invalidated area covers its outline.
    lv_obj_set_style_outline_opa(o, LV_OPA_COVER, LV_PART_MAIN);
    lv_refr_now(display.disp);
    // One byte per pixel and 10 per row, so the index is y * 10 + x: two opposite ring corners
    // turn fully white, and (2, 2) in the gap stays black.
    EXPECT_EQ(display.buffer[1 * 10 + 1], 255);
    EXPECT_EQ(display.buffer[8 * 10 + 8], 255);
    EXPECT_EQ(display.buffer[2 * 10 + 2], 0);
}

} // namespace
