/* Streaming decoder of heatshrink data: LZSS with a window of 2^window_sz2 bytes and back
 * references of up to 2^lookahead_sz2 bytes. The bit stream, most significant bit first, is a
 * sequence of items: a 1 bit and 8 bits of a literal byte, or a 0 bit, window_sz2 bits of
 * (distance - 1) and lookahead_sz2 bits of (length - 1). The last byte is padded with 0 bits.
 *
 * Use: sink compressed bytes (copied into the decoder's input buffer) and poll decoded bytes
 * out, alternately; finish tells whether any sunk input is still undecoded. The sizes are not in
 * the stream: the caller knows them (an archive header, for instance).
 * Input is outside data: no input can make the decoder read or write out of its buffers (a back
 * reference before the first byte reads the zero-filled window). One decoder per thread. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK,             /* data sunk, ready to poll */
    HSDR_SINK_FULL,           /* the input buffer is full: poll first */
    HSDR_SINK_ERROR_NULL = -1 /* null argument */
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,             /* all sunk input decoded as far as it goes */
    HSDR_POLL_MORE,              /* the output buffer is full: poll again */
    HSDR_POLL_ERROR_NULL = -1,   /* null argument */
    HSDR_POLL_ERROR_UNKNOWN = -2 /* broken decoder state */
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,           /* no sunk input left but the padding of the last byte */
    HSDR_FINISH_MORE,           /* poll again */
    HSDR_FINISH_ERROR_NULL = -1 /* null argument */
} HSD_finish_res;

/* Null when the sizes are out of range (window 4..15 bits, look-ahead 3 bits up to one less than
 * the window, an input buffer of at least one byte). */
heatshrink_decoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
/* Back to the state after alloc: input, window and partial item are dropped. */
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/* Copies up to size bytes into the input buffer; *input_size gets the count taken. */
HSD_sink_res heatshrink_decoder_sink(
    heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);
/* Decodes into out_buf; *output_size gets the count written. */
HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size);
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
