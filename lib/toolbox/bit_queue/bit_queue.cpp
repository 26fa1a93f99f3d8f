/*
 * Takes bit fields from a borrowed buffer by gathering them byte by byte into a 32-bit value. Init
 * sets the cursor that reads advance and the end test compares with the bit count.
 */
#include "bit_queue.h"

#include <core/check.h>

void bit_queue_init(BitQ* q, const uint8_t* buffer, size_t size_bits) {
    vela_check(q && buffer);
    q->buffer = buffer;
    q->size_bits = size_bits;
    q->size_bytes = (size_bits + 7) / 8;
    q->byte_pos = 0;
    q->bit_pos = 0;
    q->bit_pos_total = 0;
}

uint32_t bit_queue_read(BitQ* q, uint8_t width) {
    vela_check(q);
    vela_check(width <= 32);
    uint32_t value = 0;
    uint8_t wanted = width;
    while (wanted > 0 && q->bit_pos_total < q->size_bits) {
        // The step to the next byte waits until more bits are wanted.
        if (q->bit_pos == 8) {
            q->byte_pos++;
            q->bit_pos = 0;
        }
        uint8_t left = uint8_t(8 - q->bit_pos);
        uint8_t take = left < wanted ? left : wanted;
        // With byte 0xB4, bit_pos 2 and width 3, left is 6 and take 3: 0xB4 >> 3 is 0x16, masked
        // with 7 gives 6.
        uint8_t bits = uint8_t(q->buffer[q->byte_pos] >> (left - take)) & uint8_t((1u << take) - 1);
        value = (value << take) | bits;
        q->bit_pos = uint8_t(q->bit_pos + take);
        q->bit_pos_total += take;
        wanted = uint8_t(wanted - take);
    }
    return value;
}

bool bit_queue_end(const BitQ* q) {
    vela_check(q);
    return q->bit_pos_total >= q->size_bits;
}
