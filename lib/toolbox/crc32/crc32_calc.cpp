#include "crc32_calc.h"

#include <core/check.h>

#include <limits.h>
#include <zlib.h>

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vela_check(buffer || size == 0);
    const Bytef* p = static_cast<const Bytef*>(buffer);
    // zlib counts in uInt
    while (size > 0) {
        const uInt n = size < UINT_MAX ? uInt(size) : UINT_MAX;
        crc = uint32_t(crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}
