/*
 * Runs the basic stream operations through the stream's own table after a null check, and builds
 * searching, line reading and copying on top of them. The helpers go through the same public
 * calls, so they work on any stream that fills the table. They share one piece of state, the
 * stream's position: searches and line reading take 32 bytes at a time, usually run past the byte
 * they want, and then seek back to it.
 */
#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

#define STREAM_WINDOW_SIZE 32
#define STREAM_COPY_CHUNK 512

void stream_free(Stream* stream) {
    vela_check(stream);
    stream->vtable->free(stream);
}

void stream_clean(Stream* stream) {
    vela_check(stream);
    stream->vtable->clean(stream);
}

bool stream_eof(Stream* stream) {
    vela_check(stream);
    return stream->vtable->eof(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    vela_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    vela_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    vela_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    vela_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    vela_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    vela_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

// Steps over the current character first, so a repeated search moves on to the next match. After a
// full window of 32 with the match at index 5, the seek is 5 - 32 = -27, which puts the position
// on the match itself.
static bool seek_to_char_forward(Stream* stream, char c) {
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent))
        return false;
    uint8_t window[STREAM_WINDOW_SIZE];
    for (;;) {
        size_t k = stream_read(stream, window, sizeof window);
        for (size_t i = 0; i < k; i++) {
            if (window[i] == uint8_t(c))
                return stream_seek(stream, int32_t(i) - int32_t(k), StreamOffsetFromCurrent);
        }
        // A short read is taken as the end of the data, so there is no further window to try.
        if (k < sizeof window)
            return false;
    }
}

// Looks at windows that end just before the position, so the current character does not count.
// From position 40 it reads bytes 8 to 39, then 0 to 7.
static bool seek_to_char_backward(Stream* stream, char c) {
    size_t window_end = stream_tell(stream);
    if (window_end == 0)
        return false;
    uint8_t window[STREAM_WINDOW_SIZE];
    for (;;) {
        size_t k = window_end < sizeof window ? window_end : sizeof window;
        size_t start = window_end - k;
        // A seek inside the stream fails only when the card stops answering: the search fails.
        if (!stream_seek(stream, int32_t(start), StreamOffsetFromStart))
            return false;
        size_t got = stream_read(stream, window, k);
        // The last match in the window is the nearest one, so the scan runs downwards; testing
        // before decrementing lets the unsigned index reach 0 without wrapping.
        for (size_t i = got; i-- > 0;) {
            if (window[i] == uint8_t(c)) {
                return stream_seek(stream, int32_t(start + i), StreamOffsetFromStart);
            }
        }
        if (k < sizeof window || got < k)
            return false;
        window_end = start;
    }
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    size_t position = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = seek_to_char_forward(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = seek_to_char_backward(stream, c);
    }
    if (!found)
        stream_seek(stream, int32_t(position), StreamOffsetFromStart);
    return found;
}

bool stream_read_line(Stream* stream, VelaString* result) {
    vela_check(result);
    vela_string_reset(result);
    uint8_t window[STREAM_WINDOW_SIZE];
    for (;;) {
        size_t k = stream_read(stream, window, sizeof window);
        if (k == 0)
            break;
        for (size_t i = 0; i < k; i++) {
            if (window[i] == '\n') {
                // The window usually holds bytes of the next line too. With the LF at index 3 of
                // 32, the seek is 3 - 32 + 1 = -28, to the byte after the LF.
                if (stream_seek(stream, int32_t(i) - int32_t(k) + 1, StreamOffsetFromCurrent))
                    vela_string_push_back(result, '\n');
                // A blank line yields "\n", which is not empty, so callers can tell it from the
                // end of the stream.
                return !vela_string_empty(result);
            }
            if (window[i] != '\r')
                vela_string_push_back(result, char(window[i]));
        }
    }
    return !vela_string_empty(result);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(STREAM_COPY_CHUNK));
    size_t copied = 0;
    while (copied < size) {
        size_t want = size - copied < STREAM_COPY_CHUNK ? size - copied : STREAM_COPY_CHUNK;
        size_t got = stream_read(stream_from, buffer, want);
        // what a short read gave is still written, but only whole pieces count
        size_t put = stream_write(stream_to, buffer, got);
        // Asked for 1200 bytes from a source holding 1100, the third piece wants 176 and gets 76:
        // those are written, but the result is 1024.
        if (got != want || put != got)
            break;
        copied += got;
    }
    free(buffer);
    return copied;
}
