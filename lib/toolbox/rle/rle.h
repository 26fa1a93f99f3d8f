/* Run-length decoding of blocks: each opcode byte holds a count (bits 0-6) of blk_size-byte
 * blocks; with bit 7 set the count blocks follow literally, with it clear one block follows and
 * is repeated count times. Input from outside: a run that would overflow dest_len or read past
 * src_len fails with false. Null pointers or a zero block size fail vela_check. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool rle_decompress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len);

#ifdef __cplusplus
}
#endif
