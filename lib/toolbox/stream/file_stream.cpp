/*
 * Maps the Stream operations onto one storage file. Reads, writes and size queries go straight to
 * storage, seeking is clamped to the file's bounds, and delete-and-insert rebuilds the contents in
 * a scratch file under /ext and copies them back. That edit uses the generic stream calls on both
 * files, so it depends on where each copy leaves the positions.
 */
#include "file_stream.h"
#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

#define SCRATCH_DIR "/ext"
#define SCRATCH_NAME ".scratch"
#define SCRATCH_EXT ".pad"

typedef struct {
    // Has to stay first: the casts between Stream and FileStream rely on the shared address.
    Stream stream_base;
    Storage* storage;
    File* file;
} FileStream;

static void file_stream_free(FileStream* stream);
static bool file_stream_eof(FileStream* stream);
static void file_stream_clean(FileStream* stream);
static bool file_stream_seek(FileStream* stream, int32_t offset, StreamOffset offset_type);
static size_t file_stream_tell(FileStream* stream);
static size_t file_stream_size(FileStream* stream);
static size_t file_stream_write(FileStream* stream, const uint8_t* data, size_t size);
static size_t file_stream_read(FileStream* stream, uint8_t* data, size_t size);
static bool file_stream_delete_and_insert(
    FileStream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx);

static const StreamVTable file_stream_vtable = {
    (void (*)(Stream*))file_stream_free,
    (bool (*)(Stream*))file_stream_eof,
    (void (*)(Stream*))file_stream_clean,
    (bool (*)(Stream*, int32_t, StreamOffset))file_stream_seek,
    (size_t(*)(Stream*))file_stream_tell,
    (size_t(*)(Stream*))file_stream_size,
    (size_t(*)(Stream*, const uint8_t*, size_t))file_stream_write,
    (size_t(*)(Stream*, uint8_t*, size_t))file_stream_read,
    (bool (*)(Stream*, size_t, StreamWriteCB, const void*))file_stream_delete_and_insert,
};

static FileStream* as_file_stream(Stream* stream) {
    vela_check(stream);
    vela_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

Stream* file_stream_alloc(Storage* storage) {
    vela_check(storage);
    FileStream* stream = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    stream->stream_base.vtable = &file_stream_vtable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FileStream* fs = as_file_stream(stream);
    return storage_file_open(fs->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    return storage_file_close(fs->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(as_file_stream(stream)->file);
}

static void file_stream_free(FileStream* stream) {
    storage_file_free(stream->file);
    free(stream);
}

static bool file_stream_eof(FileStream* stream) {
    return storage_file_eof(stream->file);
}

static void file_stream_clean(FileStream* stream) {
    // Truncation cuts at the current position, so the file is moved to 0 first.
    storage_file_seek(stream->file, 0, true);
    storage_file_truncate(stream->file);
}

static bool file_stream_seek(FileStream* stream, int32_t offset, StreamOffset offset_type) {
    // Signed 64-bit sums can go below 0 or past 32 bits without wrapping: position 5 with offset
    // -10 gives -5.
    int64_t position = int64_t(uint32_t(storage_file_tell(stream->file)));
    int64_t size = int64_t(uint32_t(storage_file_size(stream->file)));
    int64_t target;
    switch (offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    default:
        // An unknown offset type takes the route of a target before the start.
        target = -1;
        break;
    }
    // Out-of-range targets still move the file, to the nearer end, and return false: 120 in a
    // 100-byte file asks for a move to 100.
    if (target < 0) {
        storage_file_seek(stream->file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(stream->file, uint32_t(size), true);
        return false;
    }
    return storage_file_seek(stream->file, uint32_t(target), true);
}

static size_t file_stream_tell(FileStream* stream) {
    return size_t(uint32_t(storage_file_tell(stream->file)));
}

static size_t file_stream_size(FileStream* stream) {
    return size_t(uint32_t(storage_file_size(stream->file)));
}

static size_t file_stream_write(FileStream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(stream->file, data, size);
}

static size_t file_stream_read(FileStream* stream, uint8_t* data, size_t size) {
    return storage_file_read(stream->file, data, size);
}

// Replaces delete_size bytes at the position by what write_cb produces. The file is read and then
// written back, so it must be open for both. Success leaves the position just after the inserted
// bytes.
static bool file_stream_delete_and_insert(
    FileStream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx) {
    Stream* self = &stream->stream_base;
    Stream* scratch = file_stream_alloc(stream->storage);
    VelaString* name = vela_string_alloc();
    storage_get_next_filename(stream->storage, SCRATCH_DIR, SCRATCH_NAME, SCRATCH_EXT, name, 255);
    VelaString* scratch_path =
        vela_string_alloc_printf(SCRATCH_DIR "/%s" SCRATCH_EXT, vela_string_get_cstr(name));
    vela_string_free(name);

    bool ok = false;
    do {
        if (!file_stream_open(
                scratch, vela_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW))
            break;
        size_t position = stream_tell(self);
        size_t size = stream_size(self);
        // Deletion stops at the end of the file. With size 100, position 20 and delete_size 30,
        // deleted is 30 and tail 50.
        size_t deleted = delete_size < size - position ? delete_size : size - position;
        size_t tail = size - position - deleted;
        if (!stream_rewind(self))
            break;
        if (stream_copy(self, scratch, position) != position)
            break;
        // A null write_cb makes this a plain deletion.
        if (write_cb && !write_cb(scratch, ctx))
            break;
        // Taken between insertion and tail: with 10 bytes inserted in that example, 30.
        size_t new_position = stream_tell(scratch);
        // The copy has brought the file back to its old position, so a relative skip passes the
        // deleted bytes.
        if (!stream_seek(self, int32_t(deleted), StreamOffsetFromCurrent))
            break;
        if (stream_copy(self, scratch, tail) != tail)
            break;
        if (!stream_rewind(self) || !stream_rewind(scratch))
            break;
        size_t total = stream_size(scratch);
        // Up to here the file was only read, so an earlier failure leaves its bytes as they were;
        // this copy overwrites them.
        if (stream_copy(scratch, self, total) != total)
            break;
        // In the example the copy ended at 80, and the old bytes 80 to 99 are cut off.
        if (!storage_file_truncate(stream->file))
            break;
        if (!stream_seek(self, int32_t(new_position), StreamOffsetFromStart))
            break;
        ok = true;
    } while (false);

    // Reached after a break as well. The scratch stream is freed before its file is removed.
    stream_free(scratch);
    storage_common_remove(stream->storage, vela_string_get_cstr(scratch_path));
    vela_string_free(scratch_path);
    return ok;
}
