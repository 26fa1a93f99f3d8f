// A frame's mask as runs of selected pixels. Positions count row-major from the top-left pixel;
// selected positions at or below the frame's last row are left out.
#include "anim_file_i.h"

#include <bit_queue.h>

namespace {

struct Runs {
    size_t width;
    size_t pixels; // width * height: positions from here on are outside the frame
    AnimFileMaskRunCallback run;
    void* context;

    // Selects positions [begin, begin + length), one run per row it touches.
    void select(size_t begin, size_t length) {
        size_t end = begin + length;
        if (end > pixels)
            end = pixels;
        while (begin < end) {
            const size_t y = begin / width, x = begin % width;
            const size_t row_end = (y + 1) * width < end ? (y + 1) * width : end;
            run(y, x, x + (row_end - begin), context);
            begin = row_end;
        }
    }
};

size_t bits_left(const BitQ& q, size_t total) {
    return total - q.bit_pos_total;
}

bool walk_rle(const uint8_t* mask, size_t bits, bool white, Runs& runs) {
    if (bits == 0)
        return true; // no mask buffer when the file's largest mask is 0 bits
    BitQ q;
    bit_queue_init(&q, mask, bits);
    size_t position = 0;
    while (bits_left(q, bits) > 0) {
        if (bits_left(q, bits) < 3)
            return false;
        size_t length = bit_queue_read(&q, 3);
        if (length == 7) {
            if (bits_left(q, bits) < 8)
                return false;
            length = bit_queue_read(&q, 8);
        }
        if (white && position < runs.pixels)
            runs.select(position, length);
        position += length;
        white = !white;
    }
    return true;
}

void walk_bitmap(const uint8_t* mask, size_t bits, Runs& runs) {
    const size_t limit = bits < runs.pixels ? bits : runs.pixels;
    size_t i = 0;
    while (i < limit) {
        if (!(mask[i / 8] & (0x80 >> (i % 8)))) {
            i++;
            continue;
        }
        size_t j = i + 1;
        while (j < limit && (mask[j / 8] & (0x80 >> (j % 8))))
            j++;
        runs.select(i, j - i);
        i = j;
    }
}

} // namespace

bool anim_file_mask_walk(const AnimFile* anim, AnimFileMaskRunCallback run, void* context) {
    const size_t width = anim->meta.info.width;
    Runs runs = {width, width * anim->meta.info.height, run, context};
    const AnimFileFrameHeader& hdr = anim->seq.frame_hdr;
    const uint8_t* mask = anim->mask.mask_buffer;
    switch (hdr.joint_encoding >> 4) {
    case AnimFileMaskEncodingFullyBlack:
        return true;
    case AnimFileMaskEncodingFullyWhite:
        runs.select(0, runs.pixels);
        return true;
    case AnimFileMaskEncodingRleFirstBlack:
        return walk_rle(mask, hdr.mask_length, false, runs);
    case AnimFileMaskEncodingRleFirstWhite:
        return walk_rle(mask, hdr.mask_length, true, runs);
    default:
        walk_bitmap(mask, hdr.mask_length, runs);
        return true;
    }
}
