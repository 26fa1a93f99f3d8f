/* Poisoning of memory that the firmware's own allocator manages, for builds with the address
 * sanitizer: a poisoned byte is a sanitizer report when code touches it. The plain build's twin
 * (../plain/vela_poison.h) does nothing; the build picks one folder, so callers never test the
 * build themselves. Granularity is the sanitizer's 8 bytes: a range may end inside a granule,
 * and one that starts inside a granule keeps that granule's leading bytes as they were. */
#pragma once

#include <sanitizer/asan_interface.h>

#include <stdbool.h>
#include <stddef.h>

static inline void vela_poison(const volatile void* p, size_t n) {
    __asan_poison_memory_region(p, n);
}

static inline void vela_unpoison(const volatile void* p, size_t n) {
    __asan_unpoison_memory_region(p, n);
}

/* Some byte of the range is poisoned. */
static inline bool vela_poisoned(const volatile void* p, size_t n) {
    return __asan_region_is_poisoned((void*)p, n) != NULL;
}
