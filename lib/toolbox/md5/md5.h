/* MD5 (RFC 1321) over data given in pieces of any length, so a file can be hashed while it
 * passes through (the resource manifest names each file's MD5). Pure code, any thread; a null
 * context or data pointer with a non-zero length is a failed check. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_DIGEST_SIZE 16u

typedef struct {
    uint32_t state[4];
    uint64_t length; /* bytes taken so far */
    uint8_t block[64];
} Md5Context;

void md5_init(Md5Context* context);
void md5_update(Md5Context* context, const void* data, size_t length);
/* The digest of everything given since md5_init; the context must be initialised again after. */
void md5_final(Md5Context* context, uint8_t digest[MD5_DIGEST_SIZE]);

#ifdef __cplusplus
}
#endif
