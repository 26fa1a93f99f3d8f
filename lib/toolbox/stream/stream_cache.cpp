/*
 * Keeps a run of valid bytes at the front of a fixed buffer, with one cursor shared by reading and
 * writing. For input, a fill replaces the contents and reads consume them; for output, writes
 * collect bytes and a flush sends them on. The position of the underlying stream is left to the
 * caller.
 */
#include "stream_cache.h"

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

static void check_invariant(const StreamCache* cache) {
    vela_check(cache);
    vela_check(cache->position <= cache->data_size);
}

// Zeroed memory is already a valid empty cache, with size and cursor both 0.
StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(calloc(1, sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    vela_check(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    vela_check(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_invariant(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    check_invariant(cache);
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    check_invariant(cache);
    return cache->position;
}

// Replaces whatever was cached, so bytes written but not yet flushed must be flushed first.
size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    vela_check(cache);
    size_t n = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->data_size = n;
    cache->position = 0;
    return n;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    // Sends everything from the first byte up to data_size, wherever the cursor stands.
    size_t n = stream_write(stream, cache->data, cache->data_size);
    bool ok = n == cache->data_size;
    stream_cache_drop(cache);
    return ok;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_invariant(cache);
    size_t n = cache->data_size - cache->position;
    if (size < n)
        n = size;
    memcpy(data, cache->data + cache->position, n);
    cache->position += n;
    return n;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_invariant(cache);
    size_t n = STREAM_CACHE_SIZE - cache->position;
    if (size < n)
        n = size;
    memcpy(cache->data + cache->position, data, n);
    cache->position += n;
    // Overwriting in the middle keeps the tail: with 100 bytes and the cursor at 40, writing 20
    // leaves the size at 100, while writing 80 raises it to 120.
    if (cache->position > cache->data_size)
        cache->data_size = cache->position;
    return n;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_invariant(cache);
    int32_t moved = 0;
    if (offset > 0) {
        size_t room = cache->data_size - cache->position;
        // The move is cut at the valid bytes: at 90 of 100, an offset of 25 moves 10.
        moved = size_t(offset) < room ? offset : int32_t(room);
    } else if (offset < 0) {
        moved = -offset < int32_t(cache->position) ? offset : -int32_t(cache->position);
    }
    cache->position = size_t(int64_t(cache->position) + moved);
    return moved;
}
