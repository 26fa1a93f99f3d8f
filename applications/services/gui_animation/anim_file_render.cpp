// Rendering one frame: its header, mask and pixel data, then the steps decode, unpack, disperse
// and cut, each from the previous step's buffer into the next.
#include "anim_file_i.h"

#include <rle.h>

#include <core/check.h>
#include <core/memmgr.h>

#include <string.h>

namespace {

// The work buffer a step writes into when its input is `in`.
AnimFileBuffer* next_buffer(AnimFile* anim, const AnimFileBuffer* in) {
    // A step never writes over the buffer it is reading: input in buffer_a sends the output to
    // buffer_b, any other input sends it to buffer_a.
    return in == &anim->img.buffer_a ? &anim->img.buffer_b : &anim->img.buffer_a;
}

size_t frame_pixels(const AnimFile* anim) {
    return anim->meta.info.width * anim->meta.info.height;
}

// The most pixels a frame may unpack to: every pixel, and a Gray4 frame's spare last nibble.
size_t max_unpacked_pixels(const AnimFile* anim) {
    // A 3 by 3 Gray4 frame has 9 pixels in 5 bytes, which unpack to 10.
    return frame_pixels(anim) + (anim->meta.color_format == AnimFileColorFormatGray4 ? 1 : 0);
}

// Bytes per unit of packed data. A Gray4 unit is one byte holding two pixels, so this is not
// always the size of a pixel.
size_t packed_block(AnimFileColorFormat format) {
    switch (format) {
    case AnimFileColorFormatBgr888:
        return 3;
    case AnimFileColorFormatGray4:
        return 1;
    default:
        return 4;
    }
}

// Returns the input buffer itself for raw data, otherwise the other work buffer; null once the
// error line is out. RLE output is still in the file's colour format, while QOI output already has
// four bytes per pixel and passes through step_unpack untouched.
AnimFileBuffer* step_decode(AnimFile* anim, AnimFileBuffer* in) {
    const uint8_t encoding = anim->seq.frame_hdr.joint_encoding & 0x0F;
    if (encoding == AnimFilePixelEncodingRaw)
        return in;
    AnimFileBuffer* out = next_buffer(anim, in);
    if (encoding == AnimFilePixelEncodingRle) {
        size_t produced = 0;
        if (!rle_decompress(
                in->data,
                in->filled_bytes,
                out->data,
                out->max_bytes,
                packed_block(anim->meta.color_format),
                &produced)) {
            anim_file_fail("RLE pixel data");
            return NULL;
        }
        out->filled_bytes = produced;
        out->content = AnimFileBufferContentDecoded;
        return out;
    }
    size_t pixels = 0;
    // Limited by both the frame and the buffer, so a chunk stream that decodes to more is refused
    // before it writes past either.
    const size_t room = out->max_bytes / 4;
    const size_t limit = frame_pixels(anim) < room ? frame_pixels(anim) : room;
    if (!anim_file_qoi_decode(in->data, in->filled_bytes, out->data, limit, &pixels)) {
        anim_file_fail("QOI pixel data");
        return NULL;
    }
    out->filled_bytes = pixels * 4;
    out->content = AnimFileBufferContentFullColor;
    return out;
}

AnimFileBuffer* step_unpack(AnimFile* anim, AnimFileBuffer* in) {
    if (in->content == AnimFileBufferContentFullColor)
        return in;
    const AnimFileColorFormat format = anim->meta.color_format;
    const size_t n = in->filled_bytes;
    size_t pixels;
    if (format == AnimFileColorFormatGray4)
        pixels = n * 2;
    else if (n % packed_block(format) != 0)
        return anim_file_fail("pixel data not whole pixels"), nullptr;
    else
        pixels = n / packed_block(format);
    // Checked against the frame first, so that no file can overrun the work buffers below.
    if (pixels > max_unpacked_pixels(anim))
        return anim_file_fail("more pixels than the frame has"), nullptr;
    // The file's byte order is already that of the frame buffer, so relabelling the buffer is
    // enough.
    if (format == AnimFileColorFormatBgra8888) {
        in->content = AnimFileBufferContentFullColor;
        return in;
    }
    // After RLE the input is buffer_b, so this writes into buffer_a; the file's bytes there have
    // been consumed by then.
    AnimFileBuffer* out = next_buffer(anim, in);
    // The pixel count was checked against the frame above, so a buffer too small here is an error
    // in the program's own sizing and crashes instead of being reported as a bad file.
    if (pixels * 4 > out->max_bytes)
        vela_crash("Incorrectly chosen buffer size in anim_file_img_init");
    uint8_t* d = out->data;
    const uint8_t* s = in->data;
    if (format == AnimFileColorFormatBgr888) {
        for (size_t i = 0; i < pixels; i++, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    } else {
        for (size_t i = 0; i < pixels; i++, d += 4) {
            // The high nibble is the left pixel: byte 0x3A gives 3 * 16 = 48, then 10 * 16 = 160.
            const uint8_t v = (uint8_t)(((i & 1) ? s[i / 2] & 0x0F : s[i / 2] >> 4) * 16);
            d[0] = d[1] = d[2] = v;
            d[3] = 0xFF;
        }
    }
    out->filled_bytes = pixels * 4;
    out->content = AnimFileBufferContentFullColor;
    return out;
}

struct Disperse {
    uint8_t* frame; // 4-byte pixels, rows of `width`
    size_t width;
    const uint8_t* next; // the next unpacked pixel
    size_t count;        // pixels selected so far
};

// Walks the mask twice: once to count the selected pixels, once to copy. A mismatch is thus found
// before the frame is touched, and the copy cannot read beyond the unpacked pixels. Pixels outside
// the mask keep what earlier frames left there, so the target must persist between calls.
AnimFileBuffer* step_disperse(AnimFile* anim, AnimFileBuffer* in) {
    const bool intermediate = anim->options == AnimFileOptionIntermediateInternalBuffer;
    AnimFileBuffer* out = intermediate ? &anim->img.buffer_persistent : &anim->img.buffer_cutout;
    Disperse counting = {nullptr, anim->meta.info.width, nullptr, 0};
    if (!anim_file_mask_walk(
            anim,
            [](size_t, size_t x0, size_t x1, void* c) { ((Disperse*)c)->count += x1 - x0; },
            &counting))
        return anim_file_fail("mask cut short"), nullptr;
    const size_t unpacked = in->filled_bytes / 4;
    // Five selected Gray4 pixels take 3 bytes and unpack to 6; the sixth is padding and is never
    // copied. QOI data counts whole pixels, so it gets no such allowance.
    const bool spare_nibble =
        anim->meta.color_format == AnimFileColorFormatGray4 &&
        (anim->seq.frame_hdr.joint_encoding & 0x0F) != AnimFilePixelEncodingQoiLike &&
        unpacked == counting.count + 1;
    if (unpacked != counting.count && !spare_nibble)
        return anim_file_fail("mask and pixel count differ"), nullptr;
    Disperse writing = {out->data, anim->meta.info.width, in->data, 0};
    // The result needs no check, as the counting walk over the same mask has already succeeded.
    // Runs arrive in row-major order, the order of the unpacked pixels, so advancing next is all
    // that pairs them up.
    anim_file_mask_walk(
        anim,
        [](size_t y, size_t x0, size_t x1, void* c) {
            Disperse* d = (Disperse*)c;
            const size_t bytes = (x1 - x0) * 4;
            memcpy(d->frame + (y * d->width + x0) * 4, d->next, bytes);
            d->next += bytes;
        },
        &writing);
    // Without the intermediate option the pixels went straight into the caller's buffer, and this
    // label makes step_cut pass it through.
    out->content = intermediate ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
    return out;
}

// Copies the composed frame into the output at the offset, clipped to both.
AnimFileBuffer* step_cut(AnimFile* anim, AnimFileBuffer* in) {
    if (in->content == AnimFileBufferContentCut)
        return in;
    AnimFileImg& img = anim->img;
    const int w = (int)anim->meta.info.width, h = (int)anim->meta.info.height;
    for (int y = 0; y < img.cutout_h; y++) {
        // With cutout_x at -3, output columns 0 to 2 have no source and are skipped, and column 3
        // shows animation column 0. Skipped output pixels keep their old bytes.
        const int sy = y + img.cutout_y;
        if (sy < 0 || sy >= h)
            continue;
        for (int x = 0; x < img.cutout_w; x++) {
            const int sx = x + img.cutout_x;
            if (sx < 0 || sx >= w)
                continue;
            memcpy(
                img.buffer_cutout.data + ((size_t)y * img.cutout_w + x) * 4,
                in->data + ((size_t)sy * w + sx) * 4,
                4);
        }
    }
    img.buffer_cutout.content = AnimFileBufferContentCut;
    return &img.buffer_cutout;
}

} // namespace

// Checks every length in the frame header before using it to fill a buffer, then loads mask and
// pixel data and runs the steps. False means the error line has been written.
bool anim_file_render_frame(AnimFile* anim, uint32_t offset) {
    AnimFileFrameHeader hdr;
    if (!anim_file_read_at(anim, offset, &hdr, sizeof(hdr)))
        return anim_file_fail("frame header read");
    const uint8_t mask_encoding = hdr.joint_encoding >> 4;
    const uint8_t pixel_encoding = hdr.joint_encoding & 0x0F;
    const AnimFileHeader& file = anim->meta.header;
    // The bitmap encoding, 4, is the highest, so 0x50 and up is refused; the default case of
    // anim_file_mask_walk therefore sees only bitmaps.
    if (hdr.joint_encoding > 0x4F)
        return anim_file_fail("mask encoding");
    if (pixel_encoding > AnimFilePixelEncodingQoiLike)
        return anim_file_fail("pixel encoding");
    // The two uniform masks carry no bits. For the others the mask buffer was sized from
    // max_mask_length, so a longer mask would overrun it.
    if (mask_encoding <= AnimFileMaskEncodingFullyWhite ? hdr.mask_length != 0
                                                        : hdr.mask_length > file.max_mask_length)
        return anim_file_fail("mask length");
    // max_pixel_length does not cover raw frames; those are held only to the size of buffer_a,
    // checked next.
    if (pixel_encoding != AnimFilePixelEncodingRaw && hdr.pixel_length > file.max_pixel_length)
        return anim_file_fail("pixel length");
    AnimFileBuffer* a = &anim->img.buffer_a;
    if (hdr.pixel_length > a->max_bytes)
        return anim_file_fail("pixel data larger than the work buffer");
    // Rounded up to whole bytes: 12 bits take (12 + 7) / 8 = 2.
    const size_t mask_bytes = (hdr.mask_length + 7u) / 8u;
    // Mask and pixel data follow the header directly, so these reads go on from where the header
    // read stopped; nothing may move the source in between. A mask of no bytes is skipped, as its
    // buffer can be null.
    if (mask_bytes &&
        anim->source->read(anim->source_context, anim->mask.mask_buffer, mask_bytes) != mask_bytes)
        return anim_file_fail("mask read");
    if (hdr.pixel_length &&
        anim->source->read(anim->source_context, a->data, hdr.pixel_length) != hdr.pixel_length)
        return anim_file_fail("pixel data read");
    a->filled_bytes = hdr.pixel_length;
    a->content = AnimFileBufferContentFromFile;
    // Set before the steps run, because step_decode, step_disperse and the mask walk take the
    // encodings and mask length from here.
    anim->seq.frame_hdr = hdr;
    anim->seq.loaded_frame_offset = offset;

    // Raw BGR888 goes from buffer_a to buffer_b to the frame; RLE BGR888 from a to b, back to a,
    // then to the frame; QOI from a to b to the frame. The order is fixed, as each step relies on
    // the content the one before it left.
    AnimFileBuffer* (*const steps[])(AnimFile*, AnimFileBuffer*) = {
        step_decode, step_unpack, step_disperse, step_cut};
    AnimFileBuffer* buffer = a;
    for (auto step : steps) {
        buffer = step(anim, buffer);
        if (!buffer)
            return false;
    }
    vela_check(buffer == &anim->img.buffer_cutout && buffer->content == AnimFileBufferContentCut);
    return true;
}
