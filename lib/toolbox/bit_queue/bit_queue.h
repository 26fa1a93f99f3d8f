/* A reader of bit fields, most significant bit first, over a byte buffer it does not own. A read
 * past the end returns the bits gathered so far. Widths above 32 or null pointers fail
 * vela_check. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t* buffer;
    size_t size_bytes;
    size_t size_bits;
    size_t byte_pos;
    uint8_t bit_pos; /* bits already taken from the current byte, 0 to 8 */
    size_t bit_pos_total;
} BitQ;

void bit_queue_init(BitQ* q, const uint8_t* buffer, size_t size_bits);
uint32_t bit_queue_read(BitQ* q, uint8_t width);
bool bit_queue_end(const BitQ* q);

#ifdef __cplusplus
}
#endif
