/* A Stream over one file of the storage service: every operation is forwarded to the storage
 * client API (one request each). Positions and sizes are 32-bit. Delete-and-insert rewrites the
 * file through a scratch file "/ext/.scratch*.pad", which is removed on success and failure.
 * Passing a stream of another kind to the functions below fails vela_check. */
#pragma once

#include "stream.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
/* The storage error of the last operation. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
