/*
 * Computes CRC-32 one byte at a time through a 256-entry table built at compile time.
 */
#include "update_crc32.h"

namespace {

struct Table {
    uint32_t entry[256];
    constexpr Table() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            entry[i] = c;
        }
    }
};

constexpr Table kTable;

} // namespace

uint32_t update_crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    // Undoes the previous call's final inversion so that chunks can be chained; 0 starts as
    // 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kTable.entry[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}
