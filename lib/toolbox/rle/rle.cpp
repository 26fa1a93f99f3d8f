/*
 * Expands opcodes one by one and checks both buffers before each copy; *result_len is written only
 * on success.
 */
#include "rle.h"

#include <core/check.h>

#include <string.h>

bool rle_decompress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len) {
    vela_check(src && dest && result_len && blk_size > 0);
    size_t in = 0;
    size_t out = 0;
    while (in < src_len) {
        uint8_t op = src[in++];
        // With blk_size 2, 0x83 copies the next 6 bytes and 0x03 writes the next 2 bytes three
        // times.
        size_t count = op & 0x7F;
        size_t run = count * blk_size;
        // out never passes dest_len, so the subtraction cannot wrap.
        if (run > dest_len - out)
            return false;
        if (op & 0x80) {
            if (run > src_len - in)
                return false;
            memcpy(dest + out, src + in, run);
            in += run;
        } else {
            if (blk_size > src_len - in)
                return false;
            for (size_t i = 0; i < count; i++)
                memcpy(dest + out + i * blk_size, src + in, blk_size);
            in += blk_size;
        }
        out += run;
    }
    *result_len = out;
    return true;
}
