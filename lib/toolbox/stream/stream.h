/* Stream: a byte stream with a position, read and written through a table of operations, so
 * that code parsing or rewriting a file does not care what is behind it (a storage file, a cache
 * in front of one). Operations built on the table: rewind, search for a character, read a line,
 * copy. A null stream fails vela_check. File errors are reported as false or a short count.
 * One stream per thread at a time. */
#pragma once

#include <core/vela_string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

/* Writes the bytes to insert into the stream it is given; false on failure. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
void stream_clean(Stream* stream);
bool stream_eof(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/* Replaces delete_size bytes at the position (fewer when the stream ends first) by what
 * write_callback writes (may be null: delete only); the position ends after the inserted bytes. */
bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

bool stream_rewind(Stream* stream);
/* To the next (forward; the character under the cursor does not count) or the previous
 * (backward) occurrence of c; a failed search leaves the position where it was. */
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
/* One line into result, with its LF and without any CR; false with an empty result at the end. */
bool stream_read_line(Stream* stream, VelaString* result);
/* Copies up to size bytes in 512-byte pieces; the bytes copied in whole pieces. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
