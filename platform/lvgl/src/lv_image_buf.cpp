// Colour formats, draw buffers, reading one pixel of any format and the conversions decoders
// share (indexed to ARGB8888, alpha-only to A8, premultiplication, stride changes).
#include "lv_private.h"

#include <string.h>

namespace {

// Reads one packed value of 1, 2, 4 or 8 bits. With bpp 2 and x 5 there are 4 pixels per byte, so
// it takes byte 1, shifts by 8 - 2 - 1 * 2 = 4 and masks with 3.
uint8_t bits_at(const uint8_t* row, int32_t x, uint32_t bpp) {
    uint32_t per_byte = 8 / bpp;
    uint8_t byte = row[(uint32_t)x / per_byte];
    uint32_t shift = 8 - bpp - ((uint32_t)x % per_byte) * bpp; // first pixel in the top bits
    return (uint8_t)((byte >> shift) & ((1u << bpp) - 1));
}

// Repeats the top bits in the gap below, so the full range is reached: 31 becomes 248 | 7 = 255,
// where a plain shift would stop at 248.
uint8_t widen5(uint32_t v) {
    return (uint8_t)((v << 3) | (v >> 2));
}

// The same for six bits: 63 becomes 252 | 3 = 255.
uint8_t widen6(uint32_t v) {
    return (uint8_t)((v << 2) | (v >> 4));
}

// Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. At alpha 255
// the channel comes out unchanged.
uint8_t premul(uint8_t c, uint8_t a) {
    return (uint8_t)((c * (uint32_t)a + 127) / 255);
}

// The two bytes are little-endian with blue in the low five bits. Alpha is set to opaque, and
// formats with their own alpha overwrite it afterwards.
lv_color32_t rgb565_at(const uint8_t* p) {
    uint32_t v = p[0] | (uint32_t)p[1] << 8;
    return {widen5(v & 0x1F), widen6((v >> 5) & 0x3F), widen5(v >> 11), 0xFF};
}

// Alpha is the fourth byte and stays as it is. A second run would darken the pixel again, hence
// the LV_IMAGE_FLAGS_PREMULTIPLIED checks in the callers that change a buffer in place.
void premultiply_px(uint8_t* p) {
    p[0] = premul(p[0], p[3]);
    p[1] = premul(p[1], p[3]);
    p[2] = premul(p[2], p[3]);
}

} // namespace

extern "C" {

// 0 means a format that is not supported here, and the size functions and lv_draw_buf_create rely
// on that. RGB565A8 counts only its 16-bit colour plane; lv_draw_buf_data_size adds the alpha
// plane.
uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch (cf) {
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_A1:
        return 1;
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_A2:
        return 2;
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_A4:
        return 4;
    case LV_COLOR_FORMAT_I8:
    case LV_COLOR_FORMAT_A8:
    case LV_COLOR_FORMAT_L8:
        return 8;
    case LV_COLOR_FORMAT_RGB565:
    case LV_COLOR_FORMAT_RGB565A8:
        return 16;
    case LV_COLOR_FORMAT_RGB888:
    case LV_COLOR_FORMAT_ARGB8565:
        return 24;
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_XRGB8888:
        return 32;
    default:
        return 0;
    }
}

// Relies on the indexed formats being consecutive in the enum, as the next function does for the
// alpha-only ones.
bool lv_color_format_is_indexed(lv_color_format_t cf) {
    return cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8;
}

bool lv_color_format_is_alpha_only(lv_color_format_t cf) {
    return cf >= LV_COLOR_FORMAT_A1 && cf <= LV_COLOR_FORMAT_A8;
}

// Counts entries, not bytes: I4 has 16 entries, which take 64 bytes at 4 bytes each.
uint32_t lv_color_format_get_palette_size(lv_color_format_t cf) {
    return lv_color_format_is_indexed(cf) ? 1u << lv_color_format_get_bpp(cf) : 0;
}

// Rounds up to whole bytes: 10 pixels of I1 are 10 bits, (10 + 7) / 8 = 2 bytes. The product is
// formed in 64 bits so that a large width cannot wrap.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    return (uint32_t)(((uint64_t)w * lv_color_format_get_bpp(cf) + 7) / 8);
}

// Counts the rows, the palette in front of them and the alpha plane behind them. RGB565A8 with 4
// rows of stride 20 needs 80 + 4 * 10 = 120 bytes. The result has 64 bits, so callers can compare
// it with a limit before narrowing it.
uint64_t lv_draw_buf_data_size(uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (lv_color_format_get_bpp(cf) == 0)
        return 0;
    uint64_t size = (uint64_t)h * stride;
    if (cf == LV_COLOR_FORMAT_RGB565A8)
        size += (uint64_t)h * (stride / 2);
    return size + 4u * lv_color_format_get_palette_size(cf);
}

// Wraps memory without copying it or taking ownership: the flags stay zero, so lv_draw_buf_destroy
// does not accept such a buffer. A stride of 0 means tightly packed rows.
void lv_draw_buf_init(
    lv_draw_buf_t* buf,
    uint32_t w,
    uint32_t h,
    lv_color_format_t cf,
    uint32_t stride,
    void* data,
    uint32_t data_size) {
    LV_ASSERT_NULL(buf);
    memset(buf, 0, sizeof *buf);
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride ? stride : lv_draw_buf_width_to_stride(w, cf);
    buf->data = static_cast<uint8_t*>(data);
    buf->data_size = data_size;
}

// Returns a zero-filled buffer that lv_draw_buf_destroy frees. Null comes back for an unsupported
// format, a stride too small for the width, a dimension or stride above 0xFFFF, or too large a
// total.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    uint32_t min_stride = lv_draw_buf_width_to_stride(w, cf);
    if (stride == 0)
        stride = min_stride;
    if (lv_color_format_get_bpp(cf) == 0 || stride < min_stride || stride > 0xFFFF || w > 0xFFFF ||
        h > 0xFFFF)
        return nullptr;
    uint64_t size = lv_draw_buf_data_size(h, cf, stride);
    // Checked while the size still has 64 bits; the casts below could otherwise cut it.
    if (size > LV_DRAW_BUF_SIZE_MAX)
        return nullptr;
    auto* buf = static_cast<lv_draw_buf_t*>(lv_zalloc(sizeof(lv_draw_buf_t)));
    void* data = lv_zalloc((size_t)size);
    lv_draw_buf_init(buf, w, h, cf, stride, data, (uint32_t)size);
    // Set after lv_draw_buf_init, which clears the whole struct. This is the pointer that
    // lv_draw_buf_destroy frees.
    buf->unaligned_data = data;
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

// Accepts null. Anything else must come from lv_draw_buf_create, because both the pixels and the
// struct are freed.
void lv_draw_buf_destroy(lv_draw_buf_t* buf) {
    if (!buf)
        return;
    LV_ASSERT(buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED);
    lv_free(buf->unaligned_data);
    lv_free(buf);
}

// LV_RESULT_INVALID means that nothing was changed, either because the buffer is premultiplied
// already or because its format is not handled. For indexed images only the palette is changed,
// which covers every pixel that refers to it.
lv_result_t lv_draw_buf_premultiply(lv_draw_buf_t* buf) {
    LV_ASSERT_NULL(buf);
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    if (buf->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED)
        return LV_RESULT_INVALID;
    if (lv_color_format_is_indexed(cf)) {
        for (uint32_t i = 0; i < lv_color_format_get_palette_size(cf); i++)
            premultiply_px(buf->data + 4 * i);
    } else if (cf == LV_COLOR_FORMAT_ARGB8888) {
        for (uint32_t y = 0; y < buf->header.h; y++)
            for (uint32_t x = 0; x < buf->header.w; x++)
                premultiply_px(buf->data + y * buf->header.stride + 4 * x);
    } else {
        return LV_RESULT_INVALID;
    }
    buf->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    return LV_RESULT_OK;
}

// Moves the rows within the existing memory, so a wider stride works only if data_size has room
// for it. RGB565A8 is refused: its alpha plane starts right after the colour rows and would have
// to move as well.
lv_result_t lv_draw_buf_adjust_stride(lv_draw_buf_t* buf, uint32_t stride) {
    LV_ASSERT_NULL(buf);
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    uint32_t old = buf->header.stride;
    uint32_t row = lv_draw_buf_width_to_stride(buf->header.w, cf);
    if (stride < row || cf == LV_COLOR_FORMAT_RGB565A8 ||
        lv_draw_buf_data_size(buf->header.h, cf, stride) > buf->data_size)
        return LV_RESULT_INVALID;
    if (stride == old)
        return LV_RESULT_OK;
    // The palette keeps its place at the front, so only what follows it is moved.
    uint8_t* rows = buf->data + 4u * lv_color_format_get_palette_size(cf);
    uint32_t h = buf->header.h;
    // Growing moves the last row first, shrinking the first: no row overwrites one not yet moved.
    if (stride > old) {
        // With 10-byte rows going from stride 10 to 12, the new row 1 covers bytes 12 to 21 and
        // would run into the old row 2 at 20 if it moved first. memmove is needed since a row can
        // overlap its own old place.
        for (uint32_t y = h; y-- > 0;)
            memmove(rows + y * stride, rows + y * old, row);
    } else {
        for (uint32_t y = 0; y < h; y++)
            memmove(rows + y * stride, rows + y * old, row);
    }
    buf->header.stride = stride;
    return LV_RESULT_OK;
}

// x and y are not checked, so the caller has to keep them inside the image. For indexed formats
// data starts with the palette and the rows follow it.
lv_color32_t
lv_image_buf_get_px(const lv_image_header_t* header, const uint8_t* data, int32_t x, int32_t y) {
    lv_color_format_t cf = (lv_color_format_t)header->cf;
    uint32_t stride = header->stride;
    uint32_t bpp = lv_color_format_get_bpp(cf);
    if (lv_color_format_is_indexed(cf)) {
        const uint8_t* rows = data + 4u * lv_color_format_get_palette_size(cf);
        const uint8_t* p = data + 4u * bits_at(rows + (uint32_t)y * stride, x, bpp);
        return {p[0], p[1], p[2], p[3]};
    }
    const uint8_t* row = data + (uint32_t)y * stride;
    switch (cf) {
    case LV_COLOR_FORMAT_A1:
    case LV_COLOR_FORMAT_A2:
    case LV_COLOR_FORMAT_A4: {
        // Indexed by bpp, these factors stretch the largest value to 255: 1 * 255, 3 * 85 and 15 *
        // 17.
        static const uint8_t scale[] = {0, 255, 85, 0, 17};
        return {0, 0, 0, (uint8_t)(bits_at(row, x, bpp) * scale[bpp])};
    }
    case LV_COLOR_FORMAT_A8:
        return {0, 0, 0, row[x]};
    case LV_COLOR_FORMAT_L8:
        return {row[x], row[x], row[x], 0xFF};
    case LV_COLOR_FORMAT_RGB565:
        return rgb565_at(row + 2 * x);
    case LV_COLOR_FORMAT_RGB565A8: {
        lv_color32_t c = rgb565_at(row + 2 * x);
        // The alpha plane follows all colour rows and has half their stride. With h 4 and stride
        // 20, pixel (3, 2) has its alpha at 80 + 2 * 10 + 3 = 103.
        c.alpha = data[(uint32_t)header->h * stride + (uint32_t)y * (stride / 2) + (uint32_t)x];
        return c;
    }
    case LV_COLOR_FORMAT_RGB888:
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0xFF};
    case LV_COLOR_FORMAT_XRGB8888:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2], 0xFF};
    case LV_COLOR_FORMAT_ARGB8888:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    case LV_COLOR_FORMAT_ARGB8565: {
        // Three bytes per pixel: the RGB565 colour first, then the alpha.
        lv_color32_t c = rgb565_at(row + 3 * x);
        c.alpha = row[3 * x + 2];
        return c;
    }
    default:
        LV_ASSERT(false && "unknown colour format");
        return {0, 0, 0, 0};
    }
}

// The caller gets a new buffer and frees it with lv_draw_buf_destroy; null means
// lv_draw_buf_create refused the size. The source data is never written to.
lv_draw_buf_t*
lv_image_decode_indexed(const lv_image_header_t* header, const uint8_t* data, bool premultiply) {
    LV_ASSERT(lv_color_format_is_indexed((lv_color_format_t)header->cf));
    lv_draw_buf_t* out = lv_draw_buf_create(header->w, header->h, LV_COLOR_FORMAT_ARGB8888, 0);
    if (!out)
        return nullptr;
    uint32_t n = lv_color_format_get_palette_size((lv_color_format_t)header->cf);
    // A premultiplied palette is a copy on the heap: decoding runs on small drawing stacks.
    const uint8_t* palette = data;
    uint8_t* own = nullptr;
    if (premultiply) {
        own = static_cast<uint8_t*>(lv_malloc(4 * n));
        memcpy(own, data, 4 * n);
        for (uint32_t i = 0; i < n; i++)
            premultiply_px(own + 4 * i);
        palette = own;
    }
    const uint8_t* rows = data + 4 * n;
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)header->cf);
    for (uint32_t y = 0; y < header->h; y++) {
        uint8_t* dst = out->data + y * out->header.stride;
        // Palette entries already have the byte order of ARGB8888, so a pixel is a plain four-byte
        // copy.
        for (uint32_t x = 0; x < header->w; x++)
            memcpy(dst + 4 * x, palette + 4 * bits_at(rows + y * header->stride, x, bpp), 4);
    }
    lv_free(own);
    if (premultiply)
        out->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    return out;
}

// Stretches narrower alpha to eight bits through lv_image_buf_get_px, so an A4 value of 7 becomes
// 7 * 17 = 119. The new buffer belongs to the caller.
lv_draw_buf_t* lv_image_decode_alpha_only(const lv_image_header_t* header, const uint8_t* data) {
    LV_ASSERT(lv_color_format_is_alpha_only((lv_color_format_t)header->cf));
    lv_draw_buf_t* out = lv_draw_buf_create(header->w, header->h, LV_COLOR_FORMAT_A8, 0);
    if (!out)
        return nullptr;
    for (uint32_t y = 0; y < header->h; y++)
        for (uint32_t x = 0; x < header->w; x++)
            out->data[y * out->header.stride + x] =
                lv_image_buf_get_px(header, data, (int32_t)x, (int32_t)y).alpha;
    return out;
}

} // extern "C"
