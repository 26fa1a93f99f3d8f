/* Private to VelaString: the container layout, for the string's own code and its tests. */
#pragma once

#include "vela_string.h"

#include <stdint.h>

/* Inline form: the text, its NUL and the length in the last byte of `u.buffer`, `ptr` null.
 * Heap form: size and capacity in `u.heap`, text in `ptr`. 12 bytes on the device; the host's
 * wider pointer makes it 16, which costs the same 24-byte heap block. */
struct VelaString {
    union {
        struct {
            uint32_t size;
            uint32_t alloc;
        } heap;
        char buffer[8];
    } u;
    char* ptr;
};

#define VELA_STRING_INLINE_CAPACITY 7u /* 6 characters and the NUL */

#ifdef __cplusplus
extern "C" {
#endif
/* Bytes the text may use including its NUL. */
size_t vela_string_capacity(const VelaString* string);
bool vela_string_is_inline(const VelaString* string);
#ifdef __cplusplus
}
#endif
