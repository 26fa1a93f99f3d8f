/*
 * Backs the firmware's allocation, crash, assertion and log entry points with the host C library.
 * Plain requests pass through zeroed() and over-aligned ones through aligned(); a request they
 * cannot meet ends in die(), so even the nothrow forms of operator new do not return null. Both
 * helpers hand out blocks that std::free accepts, which is why the delete forms can ignore the
 * size and alignment they receive. Logging depends on one process-wide flag that starts off.
 */
#include "host_runtime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool log_enabled = false;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "crash: %s\n", what);
    std::abort();
}

void* zeroed(size_t size) {
    // Zero is caught before calloc, which may answer it with null (then reported as out of memory)
    // or with a pointer.
    if (size == 0)
        die("malloc(0)");
    void* p = std::calloc(1, size);
    if (!p)
        die("out of memory");
    return p;
}

} // namespace

extern "C" {

void vela_host_runtime_set_log(bool enabled) {
    log_enabled = enabled;
}

void* vela_fw_malloc(size_t size) {
    return zeroed(size);
}
void vela_fw_free(void* ptr) {
    std::free(ptr);
}
void* vela_fw_calloc(size_t count, size_t size) {
    // Dividing finds an overflow that the product would hide: with a 64-bit size_t, 2^33 times
    // 2^32 wraps to 0. Testing size first avoids a division by zero; a zero count or size goes on
    // to crash in zeroed().
    if (size != 0 && count > SIZE_MAX / size)
        die("out of memory");
    return zeroed(count * size);
}
void* vela_fw_realloc(void* ptr, size_t size) {
    if (!ptr)
        return zeroed(size);
    if (size == 0)
        die("malloc(0)");
    // The old contents are kept, but bytes gained by growing are not cleared; only the
    // null-pointer path above zero-fills.
    void* p = std::realloc(ptr, size);
    if (!p)
        die("out of memory");
    return p;
}
char* vela_fw_strdup(const char* s) {
    // Counting the terminator keeps the size at 1 or more, so an empty string does not crash as
    // malloc(0).
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(zeroed(n));
    std::memcpy(p, s, n);
    return p;
}
void vela_fw_abort(void) {
    die("abort");
}
void vela_fw___assert_fail(const char* expr, const char* file, unsigned line, const char* fn) {
    std::fprintf(stderr, "crash: assertion \"%s\" failed at %s:%u (%s)\n", expr, file, line, fn);
    std::abort();
}

__attribute__((noreturn)) void __vela_crash_implementation(const char* message, const void*) {
    // The values 0, 1 and 2 are codes passed in place of a pointer, so they must be sorted out
    // before die() reads the message as a string.
    auto code = reinterpret_cast<uintptr_t>(message);
    if (code == 0)
        die("Fatal Error");
    if (code == 1)
        die("vela_assert failed");
    if (code == 2)
        die("vela_check failed");
    die(message);
}

void vela_log_print_format(int level, const char* tag, const char* format, ...) {
    if (!log_enabled)
        return;
    std::fprintf(stderr, "[%s] ", tag);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // extern "C"

// The firmware's C++ allocation entry points, renamed like malloc (cmake/vela.cmake): the mangled
// names of operator new and delete with the prefix.
namespace {
void* aligned(size_t size, size_t alignment) {
    if (size == 0)
        die("malloc(0)");
    // std::aligned_alloc expects a multiple of the alignment, so the size is rounded up: 20 bytes
    // at alignment 16 become 35 / 16 * 16 = 32. It does not clear the block, hence the memset over
    // the rounded size.
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p)
        die("out of memory");
    std::memset(p, 0, rounded);
    return p;
}
} // namespace

extern "C" {
void* vela_fw__Znwm(size_t size) {
    return zeroed(size);
}
void* vela_fw__Znam(size_t size) {
    return zeroed(size);
}
void* vela_fw__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t&) {
    return zeroed(size);
}
void* vela_fw__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t&) {
    return zeroed(size);
}
void* vela_fw__ZnwmSt11align_val_t(size_t size, size_t al) {
    return aligned(size, al);
}
void* vela_fw__ZnamSt11align_val_t(size_t size, size_t al) {
    return aligned(size, al);
}
void* vela_fw__ZnwmSt11align_val_tRKSt9nothrow_t(size_t size, size_t al, const std::nothrow_t&) {
    return aligned(size, al);
}
void* vela_fw__ZnamSt11align_val_tRKSt9nothrow_t(size_t size, size_t al, const std::nothrow_t&) {
    return aligned(size, al);
}
void vela_fw__ZdlPv(void* p) {
    std::free(p);
}
void vela_fw__ZdaPv(void* p) {
    std::free(p);
}
void vela_fw__ZdlPvm(void* p, size_t) {
    std::free(p);
}
void vela_fw__ZdaPvm(void* p, size_t) {
    std::free(p);
}
void vela_fw__ZdlPvRKSt9nothrow_t(void* p, const std::nothrow_t&) {
    std::free(p);
}
void vela_fw__ZdaPvRKSt9nothrow_t(void* p, const std::nothrow_t&) {
    std::free(p);
}
void vela_fw__ZdlPvSt11align_val_t(void* p, size_t) {
    std::free(p);
}
void vela_fw__ZdaPvSt11align_val_t(void* p, size_t) {
    std::free(p);
}
void vela_fw__ZdlPvmSt11align_val_t(void* p, size_t, size_t) {
    std::free(p);
}
void vela_fw__ZdaPvmSt11align_val_t(void* p, size_t, size_t) {
    std::free(p);
}
void vela_fw__ZdlPvSt11align_val_tRKSt9nothrow_t(void* p, size_t, const std::nothrow_t&) {
    std::free(p);
}
void vela_fw__ZdaPvSt11align_val_tRKSt9nothrow_t(void* p, size_t, const std::nothrow_t&) {
    std::free(p);
}
} // extern "C"
