// Byte lanes of 32-bit registers, for the models' read and write handlers: the bus hands a model
// 1, 2 or 4-byte accesses at any offset inside a word (little-endian, as the core sees it).
#pragma once

#include <cstdint>

namespace sim {

// What a read of `size` bytes at `offset` sees of the register word holding it.
inline uint32_t narrow_read(uint32_t word, uint32_t offset, unsigned size) {
    word >>= (offset & 3u) * 8;
    if (size < 4)
        word &= (1u << (size * 8)) - 1;
    return word;
}

// The register word after a store of `size` bytes at `offset`: a narrow store changes only its own
// lanes of `word`.
inline uint32_t narrow_write(uint32_t word, uint32_t value, uint32_t offset, unsigned size) {
    if (size >= 4)
        return value;
    uint32_t shift = 8 * (offset & 3u);
    uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

} // namespace sim
