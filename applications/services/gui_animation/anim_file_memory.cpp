// An animation read from bytes in memory.
#include "anim_file_i.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <string.h>

namespace {

// Serves an animation from bytes the caller keeps, through the same source callbacks a file uses.
// The allocated MemorySource is the context of every callback; handing it to
// anim_file_alloc_source passes on its ownership, and memory_close frees it but not the bytes.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

bool memory_seek(void* context, uint32_t offset) {
    MemorySource* m = (MemorySource*)context;
    if (offset > m->size)
        return false;
    m->position = offset;
    return true;
}

size_t memory_read(void* context, void* buffer, size_t size) {
    MemorySource* m = (MemorySource*)context;
    // Clamped to what is left, so a read past the end comes back short: at position 90 of 100,
    // asking for 34 yields 10.
    const size_t n = size < m->size - m->position ? size : m->size - m->position;
    if (n)
        memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

uint64_t memory_size(void* context) {
    return ((MemorySource*)context)->size;
}

void memory_close(void* context) {
    free(context);
}

const AnimFileSourceApi memory_api = {memory_seek, memory_read, memory_size, memory_close};

} // namespace

AnimFile* anim_file_alloc_memory(const uint8_t* data, size_t size, AnimFileOption options) {
    vela_check(data || size == 0);
    MemorySource* m = (MemorySource*)malloc(sizeof(MemorySource));
    *m = MemorySource{data, size, 0};
    return anim_file_alloc_source(&memory_api, m, options);
}
