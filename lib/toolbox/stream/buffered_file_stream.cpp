/*
 * Puts a cache between the caller and a file stream, and keeps a logical position that can differ
 * from the file's own. Reads fill the cache from the file, writes collect in it, and sync_pending
 * tells which of the two its bytes are. Before the file itself is edited or the cache changes use,
 * the cache is settled: pending bytes are flushed, read-ahead bytes are given back by moving the
 * file. The public functions take a Stream and check its kind; the remaining operations are
 * reached through the vtable.
 */
#include "buffered_file_stream.h"
#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

// Read mode (sync_pending false): the cache holds bytes read ahead, the file's position is at
// their end. Write mode (sync_pending true): the cache holds bytes not yet in the file, the
// file's position is at their start.
typedef struct {
    // First member, so a Stream pointer to it can be cast back to the whole object.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
} BufferedFileStream;

static void buffered_file_stream_free(BufferedFileStream* stream);
static bool buffered_file_stream_eof(BufferedFileStream* stream);
static void buffered_file_stream_clean(BufferedFileStream* stream);
static bool
buffered_file_stream_seek(BufferedFileStream* stream, int32_t offset, StreamOffset offset_type);
static size_t buffered_file_stream_tell(BufferedFileStream* stream);
static size_t buffered_file_stream_size(BufferedFileStream* stream);
static size_t
buffered_file_stream_write(BufferedFileStream* stream, const uint8_t* data, size_t size);
static size_t buffered_file_stream_read(BufferedFileStream* stream, uint8_t* data, size_t size);
static bool buffered_file_stream_delete_and_insert(
    BufferedFileStream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx);

static const StreamVTable buffered_file_stream_vtable = {
    (void (*)(Stream*))buffered_file_stream_free,
    (bool (*)(Stream*))buffered_file_stream_eof,
    (void (*)(Stream*))buffered_file_stream_clean,
    (bool (*)(Stream*, int32_t, StreamOffset))buffered_file_stream_seek,
    (size_t(*)(Stream*))buffered_file_stream_tell,
    (size_t(*)(Stream*))buffered_file_stream_size,
    (size_t(*)(Stream*, const uint8_t*, size_t))buffered_file_stream_write,
    (size_t(*)(Stream*, uint8_t*, size_t))buffered_file_stream_read,
    (bool (*)(Stream*, size_t, StreamWriteCB, const void*))buffered_file_stream_delete_and_insert,
};

static BufferedFileStream* as_buffered(Stream* stream) {
    vela_check(stream);
    vela_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* stream =
        static_cast<BufferedFileStream*>(malloc(sizeof(BufferedFileStream)));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    stream->sync_pending = false;
    return &stream->stream_base;
}

bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* bs = as_buffered(stream);
    // Bytes left over from an earlier file are discarded, so they cannot reach the new one.
    stream_cache_drop(bs->cache);
    bs->sync_pending = false;
    return file_stream_open(bs->file_stream, path, access_mode, open_mode);
}

// Moves the file back over read-ahead bytes not yet delivered; afterwards the file's position
// is the logical position.
static bool buffered_file_stream_unread(BufferedFileStream* stream) {
    bool ok = true;
    size_t size = stream_cache_size(stream->cache);
    size_t pos = stream_cache_pos(stream->cache);
    // With 1024 bytes read ahead and 24 delivered, the file steps back 1000.
    if (size > 0 && pos < size)
        ok = stream_seek(stream->file_stream, -int32_t(size - pos), StreamOffsetFromCurrent);
    stream_cache_drop(stream->cache);
    return ok;
}

static bool buffered_file_stream_flush(BufferedFileStream* stream) {
    // Both are taken before the flush. With 100 pending bytes and the cursor at 40, the file
    // stands behind all 100 after writing and steps back 60 to the logical position.
    size_t size = stream_cache_size(stream->cache);
    size_t pos = stream_cache_pos(stream->cache);
    bool ok = stream_cache_flush(stream->cache, stream->file_stream);
    if (ok && pos < size)
        ok = stream_seek(stream->file_stream, -int32_t(size - pos), StreamOffsetFromCurrent);
    stream->sync_pending = false;
    return ok;
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    bool ok = bs->sync_pending ? buffered_file_stream_flush(bs) : buffered_file_stream_unread(bs);
    if (!ok)
        return false;
    return file_stream_close(bs->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    return bs->sync_pending ? buffered_file_stream_flush(bs) : true;
}

static void buffered_file_stream_free(BufferedFileStream* stream) {
    // Must precede the two frees, as it uses the file stream and the cache. Its result is dropped;
    // close reports a failed write.
    buffered_file_stream_sync(&stream->stream_base);
    stream_free(stream->file_stream);
    stream_cache_free(stream->cache);
    free(stream);
}

static bool buffered_file_stream_eof(BufferedFileStream* stream) {
    // The file may be at its end while read-ahead bytes still wait in the cache.
    return stream_cache_at_end(stream->cache) && stream_eof(stream->file_stream);
}

static void buffered_file_stream_clean(BufferedFileStream* stream) {
    stream->sync_pending = false;
    stream_cache_drop(stream->cache);
    stream_clean(stream->file_stream);
}

static bool
buffered_file_stream_seek(BufferedFileStream* stream, int32_t offset, StreamOffset offset_type) {
    if (offset_type == StreamOffsetFromCurrent) {
        // The cache absorbs what it can of the offset and the rest goes to the file. With 100
        // bytes read ahead and the cursor at 40, -50 leaves -10, and the file, at 100, must move
        // -110. Write mode needs no such correction, because the flush below brings the file back
        // to the cursor.
        offset -= stream_cache_seek(stream->cache, offset);
        // in read mode the file lies data_size bytes past the start of the cached bytes
        if (offset < 0 && !stream->sync_pending)
            offset -= int32_t(stream_cache_size(stream->cache));
        if (offset == 0)
            return true;
    }
    if (stream->sync_pending) {
        // StreamOffsetFromEnd needs this too: pending bytes may lengthen the file.
        if (!buffered_file_stream_flush(stream))
            return false;
    } else {
        // the cursor's distance from the file position is already in the offset
        stream_cache_drop(stream->cache);
    }
    return stream_seek(stream->file_stream, offset, offset_type);
}

static size_t buffered_file_stream_tell(BufferedFileStream* stream) {
    size_t pos = stream_tell(stream->file_stream) + stream_cache_pos(stream->cache);
    // At file position 1024 with 1024 bytes read ahead and the cursor at 40, the result is 40.
    if (!stream->sync_pending)
        pos -= stream_cache_size(stream->cache);
    return pos;
}

static size_t buffered_file_stream_size(BufferedFileStream* stream) {
    size_t file_size = stream_size(stream->file_stream);
    if (!stream->sync_pending)
        return file_size;
    size_t file_pos = stream_tell(stream->file_stream);
    size_t cached = stream_cache_size(stream->cache);
    // Pending bytes may reach past the file's end: a 1000-byte file at 900 counts as 1200 with 300
    // pending, and as 1000 with 50.
    if (file_size - file_pos < cached)
        return file_pos + cached;
    return file_size;
}

static size_t
buffered_file_stream_write(BufferedFileStream* stream, const uint8_t* data, size_t size) {
    // Pending bytes must start at the file's position, so read-ahead is given back first.
    if (!stream->sync_pending && !buffered_file_stream_unread(stream))
        return 0;
    size_t done = 0;
    for (;;) {
        stream->sync_pending = true;
        // The cache takes what fits: 1500 bytes into an empty cache go as 1024, a flush, and 476
        // left pending. The result counts bytes accepted, not bytes already in the file.
        done += stream_cache_write(stream->cache, data + done, size - done);
        if (done == size)
            break;
        stream->sync_pending = false;
        if (!stream_cache_flush(stream->cache, stream->file_stream))
            break;
    }
    return done;
}

static size_t buffered_file_stream_read(BufferedFileStream* stream, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // Pending bytes ahead of the cursor are served from the cache too. The flush then leaves
        // the file right behind them, where the next fill has to start.
        done += stream_cache_read(stream->cache, data + done, size - done);
        if (done == size)
            break;
        if (stream->sync_pending && !buffered_file_stream_flush(stream))
            break;
        if (stream_cache_fill(stream->cache, stream->file_stream) == 0)
            break;
    }
    return done;
}

static bool buffered_file_stream_delete_and_insert(
    BufferedFileStream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx) {
    // The edit works at the file's own position, so that must be the logical one, and the cache
    // must not keep bytes from before the edit.
    bool ok = stream->sync_pending ? buffered_file_stream_flush(stream)
                                   : buffered_file_stream_unread(stream);
    if (!ok)
        return false;
    return stream_delete_and_insert(stream->file_stream, delete_size, write_cb, ctx);
}
