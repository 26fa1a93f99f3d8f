/*
 * Adapts a storage File to the DfuSource callbacks, using the File pointer itself as the context
 * that each callback casts back.
 */
#include "dfu_file_source.h"

#include <core/check.h>

namespace {

size_t file_read(void* context, uint8_t* data, size_t size) {
    return storage_file_read(static_cast<File*>(context), data, size);
}

bool file_seek(void* context, size_t offset) {
    File* file = static_cast<File*>(context);
    // A read-only file does not grow: a seek past its end is refused rather than clipped.
    if (offset > storage_file_size(file))
        return false;
    // The storage call takes a 32-bit offset. Comparing the position reached with the full offset
    // turns a seek that landed elsewhere into a failure.
    return storage_file_seek(file, static_cast<uint32_t>(offset), true) &&
           storage_file_tell(file) == offset;
}

size_t file_tell(void* context) {
    return static_cast<size_t>(storage_file_tell(static_cast<File*>(context)));
}

size_t file_size(void* context) {
    return static_cast<size_t>(storage_file_size(static_cast<File*>(context)));
}

} // namespace

// Only the pointer is kept, so the file must stay valid while the source is in use.
void dfu_file_source_init(DfuSource* source, File* file) {
    vela_check(source && file);
    source->read = file_read;
    source->seek = file_seek;
    source->tell = file_tell;
    source->size = file_size;
    source->context = file;
}
