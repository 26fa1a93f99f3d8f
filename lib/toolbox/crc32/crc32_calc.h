/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final inversion), computed
 * by zlib's crc32 (third_party/zlib): its tables are in the image anyway for gzip's trailer, and
 * it takes a few cycles per byte where a 16-entry table takes 16. Pure: any thread or interrupt
 * may call. A null buffer with a non-zero size fails vela_check. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues crc over buffer; start with 0. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
