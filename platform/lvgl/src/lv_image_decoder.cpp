// Image sources and the decoder list: a source's type from its first byte, the decoders asked
// newest first, open / get_area / close passed to the one that knew the source, and the
// post-processing the decode arguments ask for.
#include "lv_private.h"

#include <string.h>

namespace {

lv_image_decoder_t* decoders; // newest first

// The first decoder (newest first) whose info callback knows dsc's source; dsc->file is open
// meanwhile for a file source and closed again before returning.
lv_image_decoder_t* find_decoder(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if (dsc->src_type == LV_IMAGE_SRC_FILE &&
        lv_fs_open(&dsc->file, static_cast<const char*>(dsc->src), LV_FS_MODE_RD) != LV_FS_RES_OK)
        return nullptr;
    lv_image_decoder_t* found = nullptr;
    // Going from the newest lets a decoder added later take over a source that an older one would
    // also accept.
    for (lv_image_decoder_t* d = decoders; d && !found; d = d->next) {
        if (!d->info_cb)
            continue;
        // Cleared for each decoder, so that values left by one that declined do not mix with the
        // next one's.
        memset(header, 0, sizeof *header);
        if (d->info_cb(d, dsc, header) == LV_RESULT_OK)
            found = d;
    }
    // The file is open only while decoders are asked, so an open_cb that reads it has to open it
    // again itself.
    if (dsc->src_type == LV_IMAGE_SRC_FILE)
        lv_fs_close(&dsc->file);
    return found;
}

// Starts from a cleared descriptor, which makes closing it harmless even if no decoder is found.
// stride_auto is on by default, so rows keep the stride the decoder gave them.
void start_dsc(lv_image_decoder_dsc_t* dsc, const void* src) {
    memset(dsc, 0, sizeof *dsc);
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    dsc->args.stride_auto = true;
}

} // namespace

void lv_image_decoder_core_deinit(void) {
    // Each deletion moves the list head on, which ends the loop.
    while (decoders)
        lv_image_decoder_delete(decoders);
}

extern "C" {

// Only the first byte is read: 'S' (0x53) makes a file path, a byte from 0x80 up, as in multi-byte
// UTF-8, a symbol, and control values below 0x20 a variable. Image structs passed as a source must
// therefore start with such a low byte.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if (!src)
        return LV_IMAGE_SRC_UNKNOWN;
    uint8_t first = *static_cast<const uint8_t*>(src);
    if (first >= 0x20 && first <= 0x7F)
        return LV_IMAGE_SRC_FILE;
    if (first >= 0x80)
        return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_VARIABLE;
}

// The new decoder goes to the front of the list with all callbacks null, and find_decoder passes
// over it until it has an info_cb.
lv_image_decoder_t* lv_image_decoder_create(void) {
    auto* d = static_cast<lv_image_decoder_t*>(lv_zalloc(sizeof(lv_image_decoder_t)));
    d->next = decoders;
    decoders = d;
    return d;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    LV_ASSERT_NULL(decoder);
    // Follows the links rather than the nodes, so removing the head needs no special case.
    lv_image_decoder_t** link = &decoders;
    while (*link && *link != decoder)
        link = &(*link)->next;
    LV_ASSERT(*link == decoder);
    *link = decoder->next;
    lv_free(decoder);
}

// Null asks for the start of the list, so a loop can begin with null and go on until null comes
// back.
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder) {
    return decoder ? decoder->next : decoders;
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->info_cb = info_cb;
}

void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->open_cb = open_cb;
}

void lv_image_decoder_set_get_area_cb(
    lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t get_area_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->get_area_cb = get_area_cb;
}

void lv_image_decoder_set_close_cb(
    lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb) {
    LV_ASSERT_NULL(decoder);
    decoder->close_cb = close_cb;
}

// Only asks for the header; nothing stays open afterwards. The header is meaningful only with
// LV_RESULT_OK, as a declining decoder may have written to it.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    LV_ASSERT_NULL(header);
    lv_image_decoder_dsc_t dsc;
    start_dsc(&dsc, src);
    if (dsc.src_type == LV_IMAGE_SRC_UNKNOWN)
        return LV_RESULT_INVALID;
    return find_decoder(&dsc, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_open(
    lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    LV_ASSERT_NULL(dsc);
    start_dsc(dsc, src);
    // Replaces the defaults as a whole, including stride_auto, and does so before any decoder
    // callback sees the descriptor.
    if (args)
        dsc->args = *args;
    if (dsc->src_type == LV_IMAGE_SRC_UNKNOWN)
        return LV_RESULT_INVALID;
    lv_image_decoder_t* d = find_decoder(dsc, &dsc->header);
    if (!d || !d->open_cb)
        return LV_RESULT_INVALID;
    dsc->decoder = d;
    // The callback runs with dsc->decoder already set. On failure it is reset, so
    // lv_image_decoder_close will not call close_cb, and open_cb must release what it had taken.
    if (d->open_cb(d, dsc) != LV_RESULT_OK) {
        dsc->decoder = nullptr;
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

// decoded_area is passed through unchanged, so a decoder can read from it where the previous piece
// was. LV_RESULT_INVALID also covers a decoder that has no get_area_cb.
lv_result_t lv_image_decoder_get_area(
    lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area, lv_area_t* decoded_area) {
    LV_ASSERT_NULL(dsc);
    if (!dsc->decoder || !dsc->decoder->get_area_cb)
        return LV_RESULT_INVALID;
    return dsc->decoder->get_area_cb(dsc->decoder, dsc, full_area, decoded_area);
}

// close_cb runs first, while decoder and decoded are still set. Clearing them afterwards makes a
// repeated close do nothing.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    if (dsc->decoder && dsc->decoder->close_cb)
        dsc->decoder->close_cb(dsc->decoder, dsc);
    dsc->decoder = nullptr;
    dsc->decoded = nullptr;
}

// Returns decoded itself if there is nothing to do or if it may be changed in place, otherwise a
// new buffer. The caller has to compare the pointers to know whether there is a second buffer to
// free; null means the copy could not be made.
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded) {
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(decoded);
    lv_color_format_t cf = (lv_color_format_t)decoded->header.cf;
    bool premultiply = dsc->args.premultiply &&
                       !(decoded->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) &&
                       (cf == LV_COLOR_FORMAT_ARGB8888 || lv_color_format_is_indexed(cf));
    uint32_t min_stride = lv_draw_buf_width_to_stride(decoded->header.w, cf);
    // Packed rows are wanted only if stride_auto is off. RGB565A8 is left out because
    // lv_draw_buf_adjust_stride refuses it.
    bool restride = !dsc->args.stride_auto && decoded->header.stride != min_stride &&
                    cf != LV_COLOR_FORMAT_RGB565A8;
    if (!premultiply && !restride)
        return decoded;
    lv_draw_buf_t* out = decoded;
    if (!(decoded->header.flags & LV_IMAGE_FLAGS_ALLOCATED)) {
        // Data the decoder does not own (a descriptor in place): work on a copy.
        out = lv_draw_buf_create(decoded->header.w, decoded->header.h, cf, decoded->header.stride);
        if (!out)
            return nullptr;
        // The copy has the same format and stride, so one memcpy takes palette and rows together.
        // The source must hold at least out->data_size bytes.
        memcpy(out->data, decoded->data, out->data_size);
        // The flag has to go along with the pixels, or they would later be blended as straight
        // alpha.
        out->header.flags |= decoded->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
    }
    if (premultiply)
        lv_draw_buf_premultiply(out);
    if (restride)
        lv_draw_buf_adjust_stride(out, min_stride);
    return out;
}

} // extern "C"
