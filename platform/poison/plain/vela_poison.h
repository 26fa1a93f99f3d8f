/* Poisoning of allocator-managed memory in builds without the address sanitizer: nothing to do.
 * The sanitizer build's twin (../asan/vela_poison.h) states the contract. */
#pragma once

#include <stdbool.h>
#include <stddef.h>

static inline void vela_poison(const volatile void* p, size_t n) {
    (void)p;
    (void)n;
}

static inline void vela_unpoison(const volatile void* p, size_t n) {
    (void)p;
    (void)n;
}

static inline bool vela_poisoned(const volatile void* p, size_t n) {
    (void)p;
    (void)n;
    return false;
}
