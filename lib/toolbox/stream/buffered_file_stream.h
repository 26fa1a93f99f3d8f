/* A Stream over one storage file with a 1024-byte cache in front of it: reads are served from
 * read-ahead blocks, writes are gathered and written a block at a time (sync writes them now).
 * Relative seeks that stay within the cached bytes do not touch the file. Passing a stream of
 * another kind to the functions below fails vela_check. */
#pragma once

#include "stream.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* Writes pending bytes, then closes; false (the file left open) when the write fails. */
bool buffered_file_stream_close(Stream* stream);
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
