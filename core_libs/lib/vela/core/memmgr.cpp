// The C library's allocation functions and C++ new/delete on the core heap. On the simulated
// target the build renames these symbols in firmware objects, so firmware gets these and host
// code keeps its own.
#include "memmgr.h"
#include "memmgr_heap.h"
#include "memmgr_heap_i.h"

#include <core/check.h>

#include <vela_hal_memory.h>

#include <new>
#include <stdint.h>
#include <string.h>

extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* ptr) {
    vPortFree(ptr);
}

void* calloc(size_t count, size_t size) {
    uint64_t total = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
    if (total > UINT32_MAX || (size != 0 && total / size != count))
        vela_crash("out of memory");
    return pvPortMalloc(static_cast<size_t>(total));
}

void* realloc(void* ptr, size_t size) {
    if (size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    void* block = pvPortMalloc(size);
    if (ptr != nullptr) {
        size_t old = memmgr::heap_core_payload_size(ptr);
        memmgr::heap_core_open_payload(ptr);
        memcpy(block, ptr, old < size ? old : size);
        vPortFree(ptr);
    }
    return block;
}

char* strdup(const char* s) {
    // The C library declares s non-null, which would let the compiler drop the check.
    __asm__ volatile("" : "+r"(s));
    vela_check(s != nullptr);
    size_t size = strlen(s) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, s, size);
    return copy;
}

// The reentrant entry points of the device's C library.
struct _reent;
void* _malloc_r(struct _reent*, size_t size) {
    return malloc(size);
}
void _free_r(struct _reent*, void* ptr) {
    free(ptr);
}
void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}
void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return realloc(ptr, size);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* block = vela_hal_memory_alloc(size);
    if (block == nullptr)
        block = malloc(size);
    return block;
}

} // extern "C"

// The firmware has no exceptions: new never throws, it crashes like malloc. A zero-size new must
// still give a distinct object, so it takes the smallest block.
namespace {
void* new_block(size_t size) {
    return pvPortMalloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(size_t size) {
    return new_block(size);
}
void* operator new[](size_t size) {
    return new_block(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return new_block(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return new_block(size);
}
void operator delete(void* ptr) noexcept {
    vPortFree(ptr);
}
void operator delete[](void* ptr) noexcept {
    vPortFree(ptr);
}
void operator delete(void* ptr, size_t) noexcept {
    vPortFree(ptr);
}
void operator delete[](void* ptr, size_t) noexcept {
    vPortFree(ptr);
}
void operator delete(void* ptr, const std::nothrow_t&) noexcept {
    vPortFree(ptr);
}
void operator delete[](void* ptr, const std::nothrow_t&) noexcept {
    vPortFree(ptr);
}

// Over-aligned types: the heap aligns to 8, so a larger alignment takes a bigger block and keeps
// the block's own address just below the object.
namespace {
void* new_aligned(size_t size, std::align_val_t align) {
    size_t alignment = static_cast<size_t>(align);
    vela_check(alignment != 0 && (alignment & (alignment - 1)) == 0);
    if (alignment <= memmgr::kAlignment)
        return new_block(size);
    uint8_t* raw = static_cast<uint8_t*>(pvPortMalloc(size + alignment));
    uintptr_t object = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + alignment - 1) &
                       ~static_cast<uintptr_t>(alignment - 1);
    reinterpret_cast<void**>(object)[-1] = raw;
    return reinterpret_cast<void*>(object);
}

void delete_aligned(void* ptr, std::align_val_t align) {
    if (ptr == nullptr)
        return;
    if (static_cast<size_t>(align) <= memmgr::kAlignment) {
        vPortFree(ptr);
    } else {
        vPortFree(static_cast<void**>(ptr)[-1]);
    }
}
} // namespace

void* operator new(size_t size, std::align_val_t align) {
    return new_aligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
    return new_aligned(size, align);
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return new_aligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return new_aligned(size, align);
}
void operator delete(void* ptr, std::align_val_t align) noexcept {
    delete_aligned(ptr, align);
}
void operator delete[](void* ptr, std::align_val_t align) noexcept {
    delete_aligned(ptr, align);
}
void operator delete(void* ptr, size_t, std::align_val_t align) noexcept {
    delete_aligned(ptr, align);
}
void operator delete[](void* ptr, size_t, std::align_val_t align) noexcept {
    delete_aligned(ptr, align);
}
void operator delete(void* ptr, std::align_val_t align, const std::nothrow_t&) noexcept {
    delete_aligned(ptr, align);
}
void operator delete[](void* ptr, std::align_val_t align, const std::nothrow_t&) noexcept {
    delete_aligned(ptr, align);
}
