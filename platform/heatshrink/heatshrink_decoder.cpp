/*
 * Decodes an LZSS bit stream piece by piece, with all progress kept in the decoder so that input
 * and output can stop at any byte. Sink copies compressed bytes into a small input buffer; poll
 * takes bits from it, most significant first, and writes literals or copies from a ring window of
 * recent output. A caller sinks what fits, polls until the result is empty rather than more, and
 * repeats; after the last input, finish tells whether anything is still waiting. Reset prepares
 * the same buffers for a new stream.
 */
#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum State : uint8_t {
    StateTag,          // next: the 1-bit item tag
    StateLiteral,      // next: 8 bits of a literal
    StateIndex,        // next: the distance field
    StateCount,        // next: the length field
    StateYieldBackref, // copying a back reference out
};

} // namespace

// Between calls input_index <= input_length <= input_size holds, and the bytes between the first
// two are those not yet taken.
struct heatshrink_decoder {
    uint16_t input_size;   // capacity of input
    uint16_t input_length; // bytes held
    uint16_t input_index;  // next byte to take
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    State state;
    uint8_t bit_count; // valid low bits of bit_acc
    // Bits above bit_count are already used; they are masked off on reading and shifted out in
    // time.
    uint32_t bit_acc;
    uint16_t backref_distance;
    uint16_t backref_left;
    // Grows without being wrapped; each access masks it to the window, whose size is a power of
    // two.
    uint32_t head; // bytes decoded since the reset (the window position)
    uint8_t* input;
    uint8_t* window;
};

heatshrink_decoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || window_sz2 < HEATSHRINK_MIN_WINDOW_BITS ||
        window_sz2 > HEATSHRINK_MAX_WINDOW_BITS || lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS ||
        lookahead_sz2 >= window_sz2)
        return nullptr;
    auto* hsd = static_cast<heatshrink_decoder*>(malloc(sizeof(heatshrink_decoder)));
    hsd->input_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    hsd->window = static_cast<uint8_t*>(malloc(size_t(1) << window_sz2));
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (!hsd)
        return;
    free(hsd->input);
    free(hsd->window);
    free(hsd);
}

// Keeps the buffers and sizes but forgets the stream. The window is zeroed so that a reference to
// before the first byte gives zeros, not output of the last stream.
void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (!hsd)
        return;
    hsd->input_length = 0;
    hsd->input_index = 0;
    hsd->state = StateTag;
    hsd->bit_count = 0;
    hsd->bit_acc = 0;
    hsd->backref_distance = 0;
    hsd->backref_left = 0;
    hsd->head = 0;
    memset(hsd->window, 0, size_t(1) << hsd->window_sz2);
}

// Takes as much as fits and reports it in *input_size, which can be less than size; the caller
// must offer the rest again after polling.
HSD_sink_res heatshrink_decoder_sink(
    heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if (!hsd || !in_buf || !input_size)
        return HSDR_SINK_ERROR_NULL;
    // what was taken is gone: make room at the front
    if (hsd->input_index > 0) {
        // The source and target can overlap, so memcpy would not do.
        memmove(hsd->input, hsd->input + hsd->input_index, hsd->input_length - hsd->input_index);
        hsd->input_length = uint16_t(hsd->input_length - hsd->input_index);
        hsd->input_index = 0;
    }
    size_t room = size_t(hsd->input_size - hsd->input_length);
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    size_t n = size < room ? size : room;
    memcpy(hsd->input + hsd->input_length, in_buf, n);
    hsd->input_length = uint16_t(hsd->input_length + n);
    *input_size = n;
    return HSDR_SINK_OK;
}

namespace {

// The next `bits` bits (at most 15), or -1 when the input runs out first; a partial field stays
// in the accumulator for the next poll.
int32_t take_bits(heatshrink_decoder* hsd, uint8_t bits) {
    while (hsd->bit_count < bits) {
        if (hsd->input_index >= hsd->input_length)
            return -1;
        hsd->bit_acc = (hsd->bit_acc << 8) | hsd->input[hsd->input_index++];
        hsd->bit_count = uint8_t(hsd->bit_count + 8);
    }
    hsd->bit_count = uint8_t(hsd->bit_count - bits);
    return int32_t((hsd->bit_acc >> hsd->bit_count) & ((1u << bits) - 1));
}

// Each output byte also enters the window, where later references look for it. The caller must
// have checked that out has room.
void emit(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out, size_t* produced) {
    hsd->window[hsd->head & ((1u << hsd->window_sz2) - 1)] = byte;
    hsd->head++;
    out[(*produced)++] = byte;
}

} // namespace

// Runs until the output is full or the input too short for the next field. Since state changes
// only after a complete field, the next poll resumes exactly there.
HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    if (!hsd || !out_buf || !output_size)
        return HSDR_POLL_ERROR_NULL;
    size_t produced = 0;
    const uint32_t mask = (1u << hsd->window_sz2) - 1;
    for (;;) {
        // Tested before each step, so a buffer filled exactly by the last byte still reports more;
        // the next poll finds out whether that is so.
        if (produced == out_buf_size) {
            *output_size = produced;
            return HSDR_POLL_MORE;
        }
        int32_t v;
        switch (hsd->state) {
        case StateTag:
            v = take_bits(hsd, 1);
            if (v < 0)
                break;
            hsd->state = v ? StateLiteral : StateIndex;
            continue;
        case StateLiteral:
            v = take_bits(hsd, 8);
            if (v < 0)
                break;
            emit(hsd, uint8_t(v), out_buf, &produced);
            hsd->state = StateTag;
            continue;
        case StateIndex:
            v = take_bits(hsd, hsd->window_sz2);
            if (v < 0)
                break;
            // The distance is stored less one, so 0 means the byte just written. The length below
            // is stored the same way.
            hsd->backref_distance = uint16_t(v + 1);
            hsd->state = StateCount;
            continue;
        case StateCount:
            v = take_bits(hsd, hsd->lookahead_sz2);
            if (v < 0)
                break;
            hsd->backref_left = uint16_t(v + 1);
            hsd->state = StateYieldBackref;
            continue;
        case StateYieldBackref:
            while (hsd->backref_left > 0 && produced < out_buf_size) {
                // Copies byte by byte, as the source may include bytes this same copy produces:
                // distance 1 and length 5 repeat the last byte five times.
                emit(
                    hsd,
                    hsd->window[(hsd->head - hsd->backref_distance) & mask],
                    out_buf,
                    &produced);
                hsd->backref_left--;
            }
            if (hsd->backref_left == 0)
                hsd->state = StateTag;
            // If the output filled up first, the state stays and the test at the top of the loop
            // returns.
            continue;
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
        // a field needs more input than was sunk
        *output_size = produced;
        return HSDR_POLL_EMPTY;
    }
}

// Done means no copy is under way and all input bytes were taken. Bits left in bit_acc do not
// count, since the last byte of a stream can end in padding.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (!hsd)
        return HSDR_FINISH_ERROR_NULL;
    if (hsd->state == StateYieldBackref)
        return HSDR_FINISH_MORE;
    return hsd->input_index >= hsd->input_length ? HSDR_FINISH_DONE : HSDR_FINISH_MORE;
}
