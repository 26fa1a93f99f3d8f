// USB PD line coding (pd_wire.h).
#include "models/ucpd/pd_wire.h"

namespace sim::pdwire {
namespace {

// 4b5b: the 5-bit symbol of each data nibble, bit 0 sent first.
constexpr uint8_t kSymbol[16] = {
    0x1E, 0x09, 0x14, 0x15, 0x0A, 0x0B, 0x0E, 0x0F, 0x12, 0x13, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D};
// The end symbol is none of the 16 data symbols, so it cannot be mistaken for payload.
constexpr uint8_t kEop = 0x0D;

// Low bit first: 0x1E goes out as 0, 1, 1, 1, 1.
void put_symbol(std::vector<bool>& bits, uint8_t symbol) {
    for (unsigned b = 0; b < 5; ++b)
        bits.push_back(symbol >> b & 1u);
}

// Low nibble first: 0x21 sends 0x09 for the 1, then 0x14 for the 2, ten bits in all.
void put_byte(std::vector<bool>& bits, uint8_t byte) {
    put_symbol(bits, kSymbol[byte & 0xF]);
    put_symbol(bits, kSymbol[byte >> 4]);
}

} // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (unsigned b = 0; b < 8; ++b)
            crc = crc & 1u ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
    }
    // The final inversion makes the CRC of an empty payload 0.
    return ~crc;
}

std::vector<bool>
packet_bits(uint32_t ordered_set, const std::vector<uint8_t>& payload, uint32_t crc) {
    std::vector<bool> bits;
    for (unsigned i = 0; i < kPreambleBits; ++i)
        bits.push_back(i & 1u); // starts with 0, ends with 1
    for (unsigned k = 0; k < 4; ++k)
        put_symbol(bits, uint8_t(ordered_set >> (5 * k) & 0x1F));
    // The 84 bits so far are what packet_bit_count() gives for a hard reset; both functions must
    // agree on length.
    if (ordered_set == kOrderedSetHardReset)
        return bits;
    for (uint8_t b : payload)
        put_byte(bits, b);
    for (unsigned k = 0; k < 4; ++k)
        put_byte(bits, uint8_t(crc >> (8 * k)));
    put_symbol(bits, kEop);
    return bits;
}

// Bits 1, 0 starting from low give 1 0 for the 1, 1 1 for the 0, then the closing edge 0 and the
// release 0.
std::vector<bool> bmc_half_bits(const std::vector<bool>& bits, bool level) {
    std::vector<bool> half;
    half.reserve(bits.size() * 2 + 2);
    for (bool bit : bits) {
        level = !level;
        half.push_back(level);
        if (bit)
            level = !level;
        half.push_back(level);
    }
    // the closing edge of the last bit, held for a half bit
    level = !level;
    half.push_back(level);
    half.push_back(false);
    return half;
}

} // namespace sim::pdwire
