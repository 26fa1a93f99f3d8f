// An animation read from a file of the storage service.
#include "anim_file_i.h"

#include <storage.h>

#include <core/check.h>

namespace {

// Adapts a storage File to the source callbacks, the File itself being the context. Once the file
// is open, anim_file_alloc_source owns it and closes it through file_close, on failure too.
bool file_seek(void* context, uint32_t offset) {
    return storage_file_seek((File*)context, offset, true);
}

size_t file_read(void* context, void* buffer, size_t size) {
    return storage_file_read((File*)context, buffer, size);
}

uint64_t file_size(void* context) {
    return storage_file_size((File*)context);
}

void file_close(void* context) {
    storage_file_free((File*)context);
}

const AnimFileSourceApi file_api = {file_seek, file_read, file_size, file_close};

} // namespace

AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options) {
    vela_check(storage);
    vela_check(path);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // Only a failed open frees the File here, since no source has taken it over yet.
        storage_file_free(file);
        anim_file_fail("open");
        return NULL;
    }
    return anim_file_alloc_source(&file_api, file, options);
}
