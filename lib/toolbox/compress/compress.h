/* Forward-only decompressing readers over a byte source callback: gzip (zlib's inflate with the
 * gzip wrapper required; members one after another read as one stream, as gzip -d reads them)
 * and heatshrink (platform/heatshrink). Positions count decompressed bytes
 * from the last reset; seeking backwards is not offered (reset and read again instead).
 * Source bytes are outside input: a broken stream or a source error ends a read with -1 (or a
 * seek with false), never a crash. Misuse (null decoder or buffer, a backward seek, a null
 * heatshrink configuration) fails vela_check; an unknown type crashes with "Unimplemented".
 * One decoder per thread; the heap holds the decoder, its input buffer and the window. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2;      /* log2 of the window size */
    uint16_t lookahead_sz2;   /* log2 of the look-ahead size */
    uint16_t input_buffer_sz; /* compressed bytes held at once */
} CompressConfigHeatshrink;

/* Bytes read into buffer, 0 at the end of the source, negative on error. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t buffer_size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* Null when the decoder cannot start: zlib's initialisation failed, or heatshrink sizes the
 * decoder does not support. */
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
/* gzip: the bytes produced, short only at the end of the data (then 0); a member whose trailer
 * does not match, a stream cut short and bytes after it that are neither zeros nor a member are
 * errors. Heatshrink: exactly size bytes or -1. -1 on any error. */
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/* Forward to position (decompress and discard); false when the data ends first or fails. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/* Back to position 0 of a fresh stream; the caller moves the source back to its start. */
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);
/* Reads and discards the rest of the data; true when the stream ends as its format says. gzip:
 * every member's CRC-32 and length match and nothing but zero bytes follows the last member.
 * Heatshrink has no trailer and is not read further: true. */
bool compress_stream_decoder_finish(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
