/* A 1024-byte cache between a stream and its user: data_size valid bytes and a cursor, with
 * position <= data_size <= 1024 checked before use (a broken invariant fails vela_check, as does
 * a null cache). */
#pragma once

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
/* Reads up to 1024 bytes from stream into the cache; the count. */
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
/* Writes the cached bytes to stream and drops the cache; true when all were written. */
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
/* Moves the cursor within the cached bytes; the signed distance moved. */
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
