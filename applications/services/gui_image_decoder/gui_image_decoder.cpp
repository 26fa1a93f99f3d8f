// The "BIN" decoder: headers of descriptors, files and symbols; decoding into a toolkit draw
// buffer by colour format (indexed through the palette, alpha-only widened to A8, direct formats
// row by row); compressed images refused.
#include "gui_image_decoder.h"

#include <string.h>

namespace {

// Turns LVGL binary images, from ".image" files or descriptors in memory, into one finished draw
// buffer. The info callback fills the header, and open relies on the copy in dsc->header for
// format, flags, size and stride when it picks a reading path. Open then post-processes the result
// and keeps a BinDecoderData in dsc->user_data, which records whether the pixels are an allocated
// buffer or the descriptor's own bytes. Get-area hands out the whole image at once, and close
// releases what open kept.
constexpr uint32_t kHeaderSize = 12;
// Sits between the image header and the data of a compressed file; the low four bits of its first
// byte give the method.
constexpr uint32_t kCompressedHeaderSize = 12;

// What open leaves for close: the buffer the decoder allocated, or the descriptor's data in place.
struct BinDecoderData {
    lv_draw_buf_t* decoded;
    lv_draw_buf_t in_place;
};

// Built from single bytes, so neither alignment nor the host's byte order matters: 0x34, 0x12
// gives 0x1234.
uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// The text after the last '.' of the last path element, "" without one.
const char* extension_of(const char* path) {
    size_t i = strlen(path);
    // Scanning backwards and stopping at a separator keeps a dot in a directory name from
    // counting: "a.b/pic" gives "", "a/pic.image" gives "image". An empty path ends the loop at
    // once.
    while (i-- > 0) {
        if (path[i] == '.')
            return path + i + 1;
        if (path[i] == '/' || path[i] == '\\')
            break;
    }
    return "";
}

// The comparison is exact and case-sensitive, so "pic.IMAGE" is left to other decoders.
bool is_image_file(const void* src) {
    return strcmp(extension_of(static_cast<const char*>(src)), "image") == 0;
}

void parse_header(const uint8_t b[kHeaderSize], lv_image_header_t* header) {
    header->magic = b[0];
    header->cf = b[1];
    header->flags = le16(b + 2);
    header->w = le16(b + 4);
    header->h = le16(b + 6);
    header->stride = le16(b + 8);
    header->reserved_2 = le16(b + 10);
}

// Reads through dsc->file, which must already be open; the seek makes the result independent of
// its current position. A short read fails like an error does.
lv_result_t file_header(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    uint8_t b[kHeaderSize];
    uint32_t rn = 0;
    lv_fs_res_t res = lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
    if (res == LV_FS_RES_OK)
        res = lv_fs_read(&dsc->file, b, kHeaderSize, &rn);
    if (res != LV_FS_RES_OK || rn != kHeaderSize) {
        LV_LOG_WARN(
            "Read file header failed: %d with len: %lu, expected: %zu",
            res,
            (unsigned long)rn,
            (size_t)kHeaderSize);
        return LV_RESULT_INVALID;
    }
    parse_header(b, header);
    if (b[0] != LV_IMAGE_HEADER_MAGIC) {
        // The older layout: the same fields, with the colour format in the first byte.
        LV_LOG_WARN("Legacy bin image detected: %s", static_cast<const char*>(dsc->src));
        header->cf = b[0];
        header->magic = LV_IMAGE_HEADER_MAGIC;
    }
    // Pixels read from a file end up in memory the decoder allocates, so they may be changed; a
    // descriptor used in place has this flag cleared instead.
    header->flags |= LV_IMAGE_FLAGS_MODIFIABLE;
    return LV_RESULT_OK;
}

// A stride of 0 in the header means none was given, and LVGL's stride for the width and format is
// used.
uint32_t stride_of(const lv_image_header_t& h) {
    return h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, (lv_color_format_t)h.cf);
}

// A short read returns false although *res can still be LV_FS_RES_OK; both outputs are there for
// the caller's log message.
bool read_exact(lv_fs_file_t* f, void* buf, uint32_t len, lv_fs_res_t* res, uint32_t* rn) {
    *rn = 0;
    *res = lv_fs_read(f, buf, len, rn);
    return *res == LV_FS_RES_OK && *rn == len;
}

// Only logs the reason. The open functions ignore the result and return null themselves.
lv_result_t refuse_compressed(uint32_t method) {
    switch (method) {
    case LV_IMAGE_COMPRESS_RLE:
        LV_LOG_WARN("RLE decompress is not enabled");
        break;
    case LV_IMAGE_COMPRESS_LZ4:
        LV_LOG_WARN("LZ4 decompress is not enabled");
        break;
    default:
        LV_LOG_WARN("Unknown compression method: %d", (int)method);
        break;
    }
    return LV_RESULT_INVALID;
}

lv_draw_buf_t* new_buffer(const lv_image_header_t& h, lv_color_format_t cf, uint32_t stride) {
    lv_draw_buf_t* buf = lv_draw_buf_create(h.w, h.h, cf, stride);
    if (!buf)
        LV_LOG_WARN("Draw buffer alloc failed");
    return buf;
}

// Indexed rows with their palette, read into an indexed buffer (use_indexed) or then widened to
// ARGB8888 through the palette.
lv_draw_buf_t* read_indexed(lv_image_decoder_dsc_t* dsc, lv_fs_file_t* f) {
    const lv_image_header_t& h = dsc->header;
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    lv_draw_buf_t* indexed = new_buffer(h, cf, stride_of(h));
    if (!indexed)
        return nullptr;
    // Four bytes per palette entry: a 4-bit format has 16 entries, so 64 bytes precede the rows.
    uint32_t palette_bytes = 4 * lv_color_format_get_palette_size(cf);
    uint32_t rows_bytes = indexed->header.stride * h.h;
    lv_fs_res_t res;
    uint32_t rn;
    // The file holds the palette first and the rows right after it, the same order as in the
    // buffer, so two reads in sequence from where open_file left the position fill it.
    if (!read_exact(f, indexed->data, palette_bytes, &res, &rn)) {
        LV_LOG_WARN(
            "Read palette failed: %d, with len: %lu, expected: %lu",
            res,
            (unsigned long)rn,
            (unsigned long)palette_bytes);
        lv_draw_buf_destroy(indexed);
        return nullptr;
    }
    if (!read_exact(f, indexed->data + palette_bytes, rows_bytes, &res, &rn)) {
        LV_LOG_WARN(
            "Read indexed image failed: %d, with len: %lu, expected: %lu",
            res,
            (unsigned long)rn,
            (unsigned long)rows_bytes);
        lv_draw_buf_destroy(indexed);
        return nullptr;
    }
    if (dsc->args.use_indexed)
        return indexed;
    // The conversion produces a separate buffer, so the indexed one is destroyed whether or not it
    // succeeded.
    lv_draw_buf_t* argb = lv_image_decode_indexed(&indexed->header, indexed->data, false);
    lv_draw_buf_destroy(indexed);
    if (!argb)
        LV_LOG_WARN("Out of memory");
    return argb;
}

// Rows of a direct or alpha-only format, one read per row (and per alpha-plane row).
lv_draw_buf_t* read_rows(lv_image_decoder_dsc_t* dsc, lv_fs_file_t* f) {
    const lv_image_header_t& h = dsc->header;
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    lv_draw_buf_t* buf = new_buffer(h, cf, stride_of(h));
    if (!buf)
        return nullptr;
    uint32_t stride = buf->header.stride;
    // RGB565A8 keeps its colour rows together, followed by a plane of alpha rows.
    uint32_t planes = cf == LV_COLOR_FORMAT_RGB565A8 ? 2 : 1;
    uint8_t* at = buf->data;
    for (uint32_t plane = 0; plane < planes; plane++) {
        // Alpha takes one byte per pixel against two for colour, hence half the stride. The
        // pointer runs on from plane to plane: with a stride of 20 and 4 rows, alpha starts at
        // byte 80 and each of its rows is 10 bytes.
        uint32_t len = plane == 0 ? stride : stride / 2;
        for (uint32_t y = 0; y < h.h; y++, at += len) {
            lv_fs_res_t res;
            uint32_t rn;
            if (!read_exact(f, at, len, &res, &rn)) {
                LV_LOG_WARN(
                    "Read rgb file failed: %d, with len: %lu, expected: %lu",
                    res,
                    (unsigned long)rn,
                    (unsigned long)len);
                lv_draw_buf_destroy(buf);
                return nullptr;
            }
        }
    }
    // The buffer was created from size, format and stride only, so this flag has to be carried
    // over from the image header.
    buf->header.flags |= h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
    // Alpha formats narrower than 8 bits go on to be widened; everything else is finished here.
    if (!lv_color_format_is_alpha_only(cf) || cf == LV_COLOR_FORMAT_A8)
        return buf;
    lv_draw_buf_t* a8 = lv_image_decode_alpha_only(&buf->header, buf->data);
    lv_draw_buf_destroy(buf);
    if (!a8)
        LV_LOG_WARN("Out of memory");
    return a8;
}

// Takes the header's byte as it came: only a known value becomes an lv_color_format_t.
bool decodable(uint32_t raw) {
    if (raw > LV_COLOR_FORMAT_RGB565A8)
        return false;
    lv_color_format_t cf = (lv_color_format_t)raw;
    return lv_color_format_is_indexed(cf) || lv_color_format_is_alpha_only(cf) ||
           cf == LV_COLOR_FORMAT_L8 || cf == LV_COLOR_FORMAT_RGB565 ||
           cf == LV_COLOR_FORMAT_RGB565A8 || cf == LV_COLOR_FORMAT_RGB888 ||
           cf == LV_COLOR_FORMAT_XRGB8888 || cf == LV_COLOR_FORMAT_ARGB8888 ||
           cf == LV_COLOR_FORMAT_ARGB8565;
}

// Opens a handle of its own instead of using dsc->file, and closes it on every path after a
// successful open. The header is not read again; dsc->header must hold it. Returns a buffer the
// caller owns, or null after a warning.
lv_draw_buf_t* open_file(lv_image_decoder_dsc_t* dsc) {
    lv_fs_file_t f;
    lv_fs_res_t res = lv_fs_open(&f, static_cast<const char*>(dsc->src), LV_FS_MODE_RD);
    if (res != LV_FS_RES_OK) {
        LV_LOG_WARN("Open file failed: %d", res);
        return nullptr;
    }
    lv_draw_buf_t* out = nullptr;
    uint32_t cf = dsc->header.cf;
    // Skips the image header, so the reading functions start at the palette or the first row.
    res = lv_fs_seek(&f, kHeaderSize, LV_FS_SEEK_SET);
    if (res != LV_FS_RES_OK) {
        LV_LOG_WARN("Open file failed: %d", res);
    } else if (dsc->header.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        uint8_t c[kCompressedHeaderSize];
        uint32_t rn;
        if (!read_exact(&f, c, kCompressedHeaderSize, &res, &rn))
            LV_LOG_WARN(
                "Read file header failed: %d with len: %lu, expected: %zu",
                res,
                (unsigned long)rn,
                (size_t)kCompressedHeaderSize);
        else
            refuse_compressed(c[0] & 0x0F);
    } else if (!decodable(cf)) {
        LV_LOG_WARN("Image color format is unknown");
    } else if (lv_color_format_is_indexed((lv_color_format_t)cf)) {
        out = read_indexed(dsc, &f);
    } else {
        out = read_rows(dsc, &f);
    }
    lv_fs_close(&f);
    return out;
}

// Returns either a new buffer or &data->in_place, which wraps the descriptor's bytes without
// copying. Callers must tell the two apart before destroying anything.
lv_draw_buf_t* open_descriptor(lv_image_decoder_dsc_t* dsc, BinDecoderData* data) {
    const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
    const lv_image_header_t& h = dsc->header;
    if (h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        // With fewer than 4 bytes of data there is no method to read, and 0xF makes the log say
        // the method is unknown.
        uint32_t method = image->data && image->data_size >= 4 ? image->data[0] & 0x0Fu : 0xFu;
        refuse_compressed(method);
        return nullptr;
    }
    if (!decodable(h.cf)) {
        LV_LOG_WARN("Image color format is unknown");
        return nullptr;
    }
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t stride = stride_of(h);
    // Descriptors are compiled into the program: one too short for its header is our own fault.
    LV_ASSERT(image->data != NULL);
    LV_ASSERT(lv_draw_buf_data_size(h.h, cf, stride) <= image->data_size);
    // A copy, so that the converters see the computed stride even when the descriptor's own is 0.
    lv_image_header_t in_header = h;
    in_header.stride = stride;
    lv_draw_buf_t* out;
    if (lv_color_format_is_indexed(cf) && !dsc->args.use_indexed) {
        out = lv_image_decode_indexed(&in_header, image->data, false);
    } else if (lv_color_format_is_alpha_only(cf) && cf != LV_COLOR_FORMAT_A8) {
        out = lv_image_decode_alpha_only(&in_header, image->data);
    } else {
        lv_draw_buf_init(
            &data->in_place,
            h.w,
            h.h,
            cf,
            stride,
            const_cast<uint8_t*>(image->data),
            image->data_size);
        // These bytes belong to the descriptor and may be constant, so the buffer must count
        // neither as allocated, which would let it be freed, nor as modifiable, which would let it
        // be written to.
        data->in_place.header.flags =
            h.flags & ~(LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE);
        return &data->in_place;
    }
    if (!out)
        LV_LOG_WARN("Draw buffer alloc failed");
    return out;
}

// Works at any stage of open: the structure starts zeroed, so decoded is null until a buffer is
// recorded. The in-place buffer is part of data and goes with it.
void release(BinDecoderData* data) {
    if (data->decoded && data->decoded != &data->in_place)
        lv_draw_buf_destroy(data->decoded);
    lv_free(data);
}

} // namespace

extern "C" {

lv_image_decoder_t* lv_bin_decoder_init(void) {
    lv_image_decoder_t* d = lv_image_decoder_create();
    lv_image_decoder_set_info_cb(d, lv_bin_decoder_info);
    lv_image_decoder_set_open_cb(d, lv_bin_decoder_open);
    lv_image_decoder_set_get_area_cb(d, lv_bin_decoder_get_area);
    lv_image_decoder_set_close_cb(d, lv_bin_decoder_close);
    d->name = "BIN";
    return d;
}

// Reads the header only; no pixels are decoded and compressed images are not refused until open.
lv_result_t lv_bin_decoder_info(
    lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    LV_ASSERT_NULL(decoder);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(header);
    switch (dsc->src_type) {
    case LV_IMAGE_SRC_VARIABLE:
        *header = static_cast<const lv_image_dsc_t*>(dsc->src)->header;
        break;
    case LV_IMAGE_SRC_FILE:
        if (!is_image_file(dsc->src))
            return LV_RESULT_INVALID; // another decoder's file
        if (file_header(dsc, header) != LV_RESULT_OK)
            return LV_RESULT_INVALID;
        break;
    case LV_IMAGE_SRC_SYMBOL:
        // A symbol gets a placeholder header of one A8 pixel, although open refuses symbols.
        memset(header, 0, sizeof *header);
        header->magic = LV_IMAGE_HEADER_MAGIC;
        header->w = 1;
        header->h = 1;
        header->cf = LV_COLOR_FORMAT_A8;
        break;
    default:
        LV_LOG_WARN("Image get info found unknown src type");
        return LV_RESULT_INVALID;
    }
    if (header->cf == LV_COLOR_FORMAT_UNKNOWN) {
        LV_LOG_WARN("Image color format is unknown");
        return LV_RESULT_INVALID;
    }
    // Only a descriptor can get here with another magic, as the file and symbol paths set it; its
    // premultiplied flag is then not relied on.
    if (header->magic != LV_IMAGE_HEADER_MAGIC)
        header->flags &= ~LV_IMAGE_FLAGS_PREMULTIPLIED;
    return LV_RESULT_OK;
}

// On success the descriptor holds the decoded buffer, its palette if it is indexed, and the data
// close needs. On failure everything allocated here is released and user_data is not set.
lv_result_t lv_bin_decoder_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_ASSERT_NULL(decoder);
    LV_ASSERT_NULL(dsc);
    if (dsc->src_type == LV_IMAGE_SRC_FILE && !is_image_file(dsc->src))
        return LV_RESULT_INVALID;
    if (dsc->src_type != LV_IMAGE_SRC_FILE && dsc->src_type != LV_IMAGE_SRC_VARIABLE)
        return LV_RESULT_INVALID; // a symbol needs a font, which this decoder has not
    auto* data = static_cast<BinDecoderData*>(lv_zalloc(sizeof(BinDecoderData)));
    lv_draw_buf_t* decoded =
        dsc->src_type == LV_IMAGE_SRC_FILE ? open_file(dsc) : open_descriptor(dsc, data);
    if (!decoded) {
        release(data);
        return LV_RESULT_INVALID;
    }
    // Recorded before post-processing so that release can destroy it if that step fails.
    data->decoded = decoded;
    lv_draw_buf_t* processed = lv_image_decoder_post_process(dsc, decoded);
    if (!processed) {
        LV_LOG_WARN("Out of memory");
        release(data);
        return LV_RESULT_INVALID;
    }
    // Post-processing can return a different buffer. The first one is then no longer needed, but
    // is destroyed only if it was allocated, never when it is the in-place one.
    if (processed != decoded) {
        if (decoded != &data->in_place)
            lv_draw_buf_destroy(decoded);
        data->decoded = processed;
    }
    // Tested on the processed buffer, whose format is the one that counts. The palette sits at the
    // start of its data, so dsc->palette points into the buffer and is valid only until close.
    if (lv_color_format_is_indexed((lv_color_format_t)processed->header.cf)) {
        dsc->palette = reinterpret_cast<const lv_color32_t*>(processed->data);
        dsc->palette_size =
            lv_color_format_get_palette_size((lv_color_format_t)processed->header.cf);
    }
    dsc->user_data = data;
    dsc->decoded = data->decoded;
    return LV_RESULT_OK;
}

lv_result_t lv_bin_decoder_get_area(
    lv_image_decoder_t*,
    lv_image_decoder_dsc_t* dsc,
    const lv_area_t* full_area,
    lv_area_t* decoded_area) {
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(full_area);
    LV_ASSERT_NULL(decoded_area);
    // LVGL sets the area to LV_COORD_MIN before its first request. That call receives the full
    // area; the next finds y1 changed and gets LV_RESULT_INVALID, which ends the iteration.
    if (!dsc->decoded || decoded_area->y1 != LV_COORD_MIN)
        return LV_RESULT_INVALID;
    *decoded_area = *full_area;
    return LV_RESULT_OK;
}

// The palette and decoded pointers refer to memory that release may free, so all are cleared. With
// user_data null, a second close frees nothing.
void lv_bin_decoder_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    if (dsc->user_data)
        release(static_cast<BinDecoderData*>(dsc->user_data));
    dsc->user_data = nullptr;
    dsc->decoded = nullptr;
    dsc->palette = nullptr;
    dsc->palette_size = 0;
}

} // extern "C"
