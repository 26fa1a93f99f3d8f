/* CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and final inversion), the value
 * zlib's crc32 gives; update_crc32_update(0, ...) starts a new sum. Used for the whole-file DfuSe
 * check and the stage file. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t update_crc32_update(uint32_t crc, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
