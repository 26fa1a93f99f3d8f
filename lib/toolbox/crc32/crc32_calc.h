/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final inversion: the same
 * value as zlib's crc32), four bits at a time through a 16-entry table, so that it costs 64 bytes
 * of flash rather than 1 KiB. Pure: any thread or interrupt may call. A null buffer with a
 * non-zero size fails vela_check. */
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
