/*
 * Serves a DfuSource from a memory buffer; reads and seeks share the position in DfuMemorySource,
 * which is the context of all four callbacks.
 */
#include "dfu_source.h"

#include <core/check.h>
#include <string.h>

namespace {

size_t memory_read(void* context, uint8_t* data, size_t size) {
    auto* m = static_cast<DfuMemorySource*>(context);
    // A position at or past the end leaves 0 bytes instead of wrapping.
    const size_t left = m->position < m->size ? m->size - m->position : 0;
    const size_t n = size < left ? size : left;
    if (n)
        memcpy(data, m->data + m->position, n);
    m->position += n;
    return n;
}

bool memory_seek(void* context, size_t offset) {
    auto* m = static_cast<DfuMemorySource*>(context);
    // Seeking exactly to the end is allowed; the next read then returns 0.
    if (offset > m->size)
        return false;
    m->position = offset;
    return true;
}

size_t memory_tell(void* context) {
    return static_cast<DfuMemorySource*>(context)->position;
}

size_t memory_size(void* context) {
    return static_cast<DfuMemorySource*>(context)->size;
}

} // namespace

void dfu_memory_source_init(
    DfuSource* source, DfuMemorySource* memory, const uint8_t* data, size_t size) {
    // Null data is accepted only with size 0, and memory_read then never reaches its memcpy.
    vela_check(source && memory && (data || !size));
    memory->data = data;
    memory->size = size;
    memory->position = 0;
    source->read = memory_read;
    source->seek = memory_seek;
    source->tell = memory_tell;
    source->size = memory_size;
    source->context = memory;
}
