#include "compress.h"

#include <core/check.h>
#include <core/log.h>
#include <heatshrink_decoder.h>

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#define TAG "Compress"
#define GZIP_INPUT_BUFFER_SIZE 8192
#define GZIP_WINDOW_BITS 31 /* 32 KiB window, gzip wrapper required */
#define SEEK_CHUNK_SIZE 1024

typedef struct {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
    bool (*finish)(CompressStreamDecoder* decoder);
} CompressStreamDecoderOps;

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position;
        } hs;
        struct {
            z_stream zs;
            bool is_eof;
            size_t earlier_members_out; /* zlib counts each member from 0 */
            bool member_ended;          /* its trailer checked; what follows is not yet known */
            bool zero_padding;          /* zero bytes seen after the last member */
        } gz;
    };
    size_t decode_buffer_size;
    size_t decode_buffer_position; /* valid bytes in decode_buffer (heatshrink) */
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

// zlib allocates on the firmware heap, like everything else of the firmware.
static voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
    UNUSED(opaque);
    return malloc(size_t(items) * size);
}
static void zlib_free(voidpf opaque, voidpf address) {
    UNUSED(opaque);
    free(address);
}

static int gz_init(CompressStreamDecoder* d) {
    // Clearing the stream also sets avail_in to 0, so the next read starts by asking the callback
    // for input.
    memset(&d->gz.zs, 0, sizeof d->gz.zs);
    d->gz.zs.zalloc = zlib_alloc;
    d->gz.zs.zfree = zlib_free;
    return inflateInit2(&d->gz.zs, GZIP_WINDOW_BITS);
}

/* ---- gzip ---- */

static void gz_free(CompressStreamDecoder* d) {
    // Must come before free(d), because the zlib stream lives inside d.
    inflateEnd(&d->gz.zs);
    free(d->decode_buffer);
    free(d);
}

/* Between members: the next member starts here, or zero bytes run to the end of the source (as
 * gzip -d takes them, RFC 1952 2.2 allowing members one after another). False on anything else. */
static bool gz_between_members(CompressStreamDecoder* d) {
    z_stream* zs = &d->gz.zs;
    while (zs->avail_in > 0 && *zs->next_in == 0) {
        zs->next_in++;
        zs->avail_in--;
        d->gz.zero_padding = true;
    }
    if (zs->avail_in == 0)
        return true; // more zeros, a member or the end follow with the next input
    if (d->gz.zero_padding) {
        vela_log_print_format(VelaLogLevelError, TAG, "gz_read: garbage after the gzip data");
        return false;
    }
    d->gz.earlier_members_out += size_t(zs->total_out);
    inflateReset(zs);
    d->gz.member_ended = false;
    return true;
}

static int32_t gz_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    z_stream* zs = &d->gz.zs;
    zs->next_out = out;
    zs->avail_out = uInt(size);
    while (zs->avail_out > 0) {
        if (zs->avail_in == 0 && !d->gz.is_eof) {
            int32_t n = d->read_cb(d->read_context, d->decode_buffer, d->decode_buffer_size);
            if (n < 0) {
                vela_log_print_format(
                    VelaLogLevelError, TAG, "gz_read: read_cb failed with %ld", (long)n);
                return -1;
            }
            if (n == 0) {
                d->gz.is_eof = true;
            } else {
                zs->next_in = d->decode_buffer;
                zs->avail_in = uInt(n);
            }
        }
        if (d->gz.member_ended) {
            if (zs->avail_in == 0 && d->gz.is_eof)
                break; // the end of the data: every member's CRC-32 and length matched
            if (!gz_between_members(d))
                return -1;
            if (d->gz.member_ended)
                continue;
        }
        // inflate checks each member's trailer (CRC-32 and length) before it ends the member
        int ret = inflate(zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            d->gz.member_ended = true;
            continue;
        }
        if (ret == Z_BUF_ERROR) {
            // no progress with output space left: the source ended inside a member
            vela_log_print_format(VelaLogLevelError, TAG, "gz_read: the gzip data ends early");
            return -1;
        }
        if (ret != Z_OK) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "gz_read: inflate returned %d (%s)",
                ret,
                zs->msg ? zs->msg : "no message");
            return -1;
        }
    }
    return int32_t(size - zs->avail_out);
}

static size_t gz_tell(CompressStreamDecoder* d) {
    return d->gz.earlier_members_out + size_t(d->gz.zs.total_out);
}

static bool gz_seek(CompressStreamDecoder* d, size_t position) {
    size_t current = gz_tell(d);
    // A position behind the current one crashes instead of returning false; reset first to go
    // back.
    vela_check(position >= current);
    if (position == current)
        return true;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(SEEK_CHUNK_SIZE));
    bool ok = true;
    while (current < position) {
        // From 100 to 2500 the steps are 1024, 1024 and 352 bytes, if each read is filled.
        size_t n = position - current < SEEK_CHUNK_SIZE ? position - current : SEEK_CHUNK_SIZE;
        int32_t got = gz_read(d, scratch, n);
        // A count of 0 is a failure too: the target lies past the end of the data, and the loop
        // would otherwise never finish.
        if (got <= 0) {
            vela_log_print_format(VelaLogLevelError, TAG, "gz_read error");
            ok = false;
            break;
        }
        current += size_t(got);
    }
    free(scratch);
    return ok;
}

static bool gz_finish(CompressStreamDecoder* d) {
    uint8_t* scratch = static_cast<uint8_t*>(malloc(SEEK_CHUNK_SIZE));
    int32_t got;
    do
        got = gz_read(d, scratch, SEEK_CHUNK_SIZE);
    while (got > 0);
    free(scratch);
    return got == 0;
}

static bool gz_reset(CompressStreamDecoder* d) {
    d->gz.is_eof = false;
    d->gz.earlier_members_out = 0;
    d->gz.member_ended = false;
    d->gz.zero_padding = false;
    inflateEnd(&d->gz.zs);
    int ret = gz_init(d);
    if (ret != Z_OK) {
        vela_log_print_format(VelaLogLevelError, TAG, "inflateInit2 returned %d", ret);
        return false;
    }
    return true;
}

static const CompressStreamDecoderOps gz_ops = {
    gz_free, gz_read, gz_seek, gz_tell, gz_reset, gz_finish};

/* ---- heatshrink ---- */

static void hs_free(CompressStreamDecoder* d) {
    heatshrink_decoder_free(d->hs.decoder);
    free(d->decode_buffer);
    free(d);
}

// All or nothing, unlike gz_read: it returns size or -1. Each round first drains the decoder, then
// tops up decode_buffer, then hands the decoder as much of it as it accepts.
static int32_t hs_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t done = 0;
    bool source_ended = false;
    for (;;) {
        HSD_poll_res pr;
        do {
            size_t got = 0;
            pr = heatshrink_decoder_poll(d->hs.decoder, out + done, size - done, &got);
            if (pr < 0)
                return -1;
            done += got;
        } while (pr == HSDR_POLL_MORE && done < size);
        // Tested before asking for input, so a read that ends exactly with the data succeeds
        // without touching the source.
        if (done == size)
            break;
        // the decoder is empty: more input
        if (!source_ended && d->decode_buffer_position < d->decode_buffer_size) {
            int32_t n = d->read_cb(
                d->read_context,
                d->decode_buffer + d->decode_buffer_position,
                d->decode_buffer_size - d->decode_buffer_position);
            if (n < 0)
                return -1;
            if (n == 0)
                source_ended = true;
            d->decode_buffer_position += size_t(n);
        }
        if (source_ended && d->decode_buffer_position == 0)
            return -1; // the data ends short
        HSD_sink_res sr = HSDR_SINK_OK;
        while (d->decode_buffer_position > 0 && sr == HSDR_SINK_OK) {
            size_t sunk = 0;
            sr = heatshrink_decoder_sink(
                d->hs.decoder, d->decode_buffer, d->decode_buffer_position, &sunk);
            if (sr < 0)
                return -1;
            // The decoder may accept only part: if it takes 40 of 64 bytes, the other 24 slide to
            // the front and the next callback writes at offset 24. The ranges can overlap, hence
            // memmove.
            memmove(d->decode_buffer, d->decode_buffer + sunk, d->decode_buffer_position - sunk);
            d->decode_buffer_position -= sunk;
            if (sunk == 0)
                break;
        }
    }
    // Moved only after a complete read; a failed one leaves it unchanged.
    d->hs.stream_position += size;
    return int32_t(size);
}

static size_t hs_tell(CompressStreamDecoder* d) {
    return d->hs.stream_position;
}

static bool hs_seek(CompressStreamDecoder* d, size_t position) {
    vela_check(position >= d->hs.stream_position);
    if (position == d->hs.stream_position)
        return true;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
    bool ok = true;
    // There is no counter to update here, because hs_read advances stream_position itself.
    while (d->hs.stream_position < position) {
        size_t left = position - d->hs.stream_position;
        size_t n = left < d->decode_buffer_size ? left : d->decode_buffer_size;
        if (hs_read(d, scratch, n) != int32_t(n)) {
            ok = false;
            break;
        }
    }
    free(scratch);
    return ok;
}

static bool hs_reset(CompressStreamDecoder* d) {
    heatshrink_decoder_reset(d->hs.decoder);
    d->hs.stream_position = 0;
    // Drops input read ahead but not yet decoded, which belongs to the old position.
    d->decode_buffer_position = 0;
    return true;
}

// Heatshrink data has no trailer: the tar records' own end is all there is to check.
static bool hs_finish(CompressStreamDecoder* d) {
    UNUSED(d);
    return true;
}

static const CompressStreamDecoderOps hs_ops = {
    hs_free, hs_read, hs_seek, hs_tell, hs_reset, hs_finish};

/* ---- dispatch ---- */

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    vela_check(read_cb);
    CompressStreamDecoder* d =
        static_cast<CompressStreamDecoder*>(malloc(sizeof(CompressStreamDecoder)));
    d->read_cb = read_cb;
    d->read_context = read_context;
    if (type == CompressTypeHeatshrink) {
        // The heatshrink sizes are not in the data, so a config is required; gzip ignores the
        // argument.
        vela_check(config);
        const CompressConfigHeatshrink* hc = static_cast<const CompressConfigHeatshrink*>(config);
        d->ops = &hs_ops;
        d->hs.decoder = heatshrink_decoder_alloc(
            hc->input_buffer_sz, uint8_t(hc->window_sz2), uint8_t(hc->lookahead_sz2));
        if (!d->hs.decoder || hc->input_buffer_sz == 0) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "heatshrink window %u, look-ahead %u not supported",
                hc->window_sz2,
                hc->lookahead_sz2);
            heatshrink_decoder_free(d->hs.decoder);
            free(d);
            return nullptr;
        }
        d->decode_buffer_size = hc->input_buffer_sz;
        d->decode_buffer = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
        return d;
    }
    if (type == CompressTypeGzip) {
        d->ops = &gz_ops;
        d->decode_buffer_size = GZIP_INPUT_BUFFER_SIZE;
        d->decode_buffer = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
        int ret = gz_init(d);
        if (ret != Z_OK) {
            vela_log_print_format(VelaLogLevelError, TAG, "inflateInit2 returned %d", ret);
            // A failed inflateInit2 leaves no zlib state behind, so only the memory allocated here
            // is freed.
            free(d->decode_buffer);
            free(d);
            return nullptr;
        }
        return d;
    }
    vela_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vela_check(decoder);
    // The operation also frees the decoder itself, so the handle is dead afterwards.
    decoder->ops->free(decoder);
}

// With 500 bytes left and 1000 asked for, gzip returns 500 and then 0, while heatshrink returns
// -1.
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vela_check(decoder && out);
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vela_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    vela_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    vela_check(decoder);
    return decoder->ops->reset(decoder);
}

bool compress_stream_decoder_finish(CompressStreamDecoder* decoder) {
    vela_check(decoder);
    return decoder->ops->finish(decoder);
}
