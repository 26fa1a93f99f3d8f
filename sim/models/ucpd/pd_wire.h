// USB Power Delivery on the CC wire: the CRC-32 of a packet, and a packet as the line carries it
// (preamble, ordered set, 4b5b symbols of the payload and CRC, EOP, all biphase mark coded), for
// the UCPD model's timing and its VCD trace.
//
// Contract: pure functions of host code; no device time, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::pdwire {

// Ordered sets as the peripheral's TX_ORDSETR takes them: four 5-bit K-codes, first in the low
// bits.
constexpr uint32_t kOrderedSetSop = 0x8E318;
constexpr uint32_t kOrderedSetHardReset = 0xC9CE7;

constexpr unsigned kPreambleBits = 64;
constexpr unsigned kOrderedSetBits = 20;
constexpr unsigned kCrcBits = 40;
constexpr unsigned kEopBits = 5;

// The CRC-32 a packet carries after its payload (sent least significant byte first).
uint32_t crc32(const uint8_t* data, size_t size);

// Bits on the line of a packet with this ordered set and payload: for a hard reset (no payload)
// the preamble and the ordered set only. crc is sent as given (so a bad one can be sent).
std::vector<bool>
packet_bits(uint32_t ordered_set, const std::vector<uint8_t>& payload, uint32_t crc);
inline unsigned packet_bit_count(size_t payload_bytes, bool hard_reset) {
    return hard_reset ? kPreambleBits + kOrderedSetBits
                      : kPreambleBits + kOrderedSetBits + unsigned(payload_bytes) * 10 + kCrcBits +
                            kEopBits;
}

// Biphase mark code: the level after each half bit, starting from `level` (a transition at
// every bit start, and one in the middle of a 1). Ends with the line driven for one more half
// bit so that the last bit's end is visible, then released low.
std::vector<bool> bmc_half_bits(const std::vector<bool>& bits, bool level);

} // namespace sim::pdwire
