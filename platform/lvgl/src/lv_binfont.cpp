// Binary font files read into the compiled text-font format. The file is read whole and every
// table is checked against its own size before a byte of it is used; a refusal is one warning.
// Compressed glyph bitmaps are unpacked once, at load.
#include "lv_private.h"

#include <string.h>

namespace {

// Fonts of the device are a few tens of KiB; the cap keeps a hostile file from exhausting the
// heap (which would crash) before its tables are even looked at.
constexpr uint32_t max_file_size = 256 * 1024;
// Bounds the glyph array, whose length comes from the file.
constexpr uint32_t max_glyphs = 16384;
// Also the least size of a file that read_file accepts.
constexpr uint32_t head_size = 48;
// Compressed pixels can unpack to more than the file holds.
constexpr uint64_t max_bitmap_bytes = 512 * 1024;

// Everything one loaded font owns, freed together.
struct BinFont {
    // Must stay the first member, because lv_binfont_destroy casts the font pointer back. font and
    // dsc hold pointers to other members, so a BinFont must not be copied or moved.
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    lv_font_fmt_txt_kern_pair_t kern_pairs;
    lv_font_fmt_txt_kern_classes_t kern_classes;
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
    uint8_t* bitmaps;
    lv_font_fmt_txt_cmap_t* cmaps;
    uint8_t* cmap_lists; // the unicode and glyph id lists of every cmap, 2-byte aligned each
    uint8_t* kern_data;
};

// A view of bytes it does not own, read as little-endian numbers. The readers check nothing:
// callers must first cover the offset with has() or a size test.
struct Span {
    const uint8_t* p;
    uint32_t n;
    uint32_t u8(uint32_t o) const { return p[o]; }
    uint32_t u16(uint32_t o) const { return p[o] | (uint32_t)p[o + 1] << 8; }
    int32_t i16(uint32_t o) const { return (int16_t)u16(o); }
    uint32_t u32(uint32_t o) const { return u16(o) | u16(o + 2) << 16; }
    // Compares against what remains after o instead of adding o and len, so a huge offset or
    // length cannot wrap round and pass.
    bool has(uint32_t o, uint64_t len) const { return o <= n && len <= n - o; }
};

// Glyph records are bit streams, most significant bit first.
struct Bits {
    // Positions are counted in bits from p, and pos must not start beyond end, or the remaining
    // length in take would wrap.
    const uint8_t* p;
    uint64_t pos;
    uint64_t end;
    bool ok = true;
    uint32_t take(uint32_t count) {
        // A short stream yields 0 and clears ok, which nothing sets again. Callers can therefore
        // read several fields and test ok once.
        if (count > end - pos) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; i++, pos++)
            v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return v;
    }
    int32_t take_signed(uint32_t count) {
        uint32_t v = take(count);
        if (count == 0 || count >= 32)
            return (int32_t)v;
        // Sign extension by flipping the top bit and subtracting it: the 4 bits 1101 are 13, 13 ^
        // 8 = 5, and 5 - 8 = -3.
        uint32_t sign = 1u << (count - 1);
        return (int32_t)(v ^ sign) - (int32_t)sign;
    }
};

struct Head {
    uint32_t tables;
    int32_t ascent, descent;
    uint32_t default_advance, kern_scale;
    uint32_t loca_format, glyph_id_format, advance_format;
    uint32_t bpp, xy_bits, wh_bits, advance_bits, compression, subpixels;
};

// The table at *at with its label; *at moves past it.
bool table(const Span& file, uint32_t* at, const char* label, Span* out) {
    if (!file.has(*at, 8))
        return false;
    // The size counts the 8 bytes of size and label, so a smaller one is refused. Offsets inside
    // the resulting span start at the size field, which is why table data begins at 8.
    uint32_t size = file.u32(*at);
    if (size < 8 || !file.has(*at, size) || memcmp(file.p + *at + 4, label, 4) != 0)
        return false;
    *out = {file.p + *at, size};
    *at += size;
    return true;
}

// Returns the reason for a refusal, or null when the header is usable, as do the other readers.
// The later code relies on the limits checked here.
const char* read_head(const Span& t, Head* h) {
    if (t.n < head_size)
        return "header too short";
    h->tables = t.u16(12);
    h->ascent = (int32_t)t.u16(16);
    h->descent = t.i16(18);
    h->default_advance = t.u16(30);
    h->kern_scale = t.u16(32);
    h->loca_format = t.u8(34);
    h->glyph_id_format = t.u8(35);
    h->advance_format = t.u8(36);
    h->bpp = t.u8(37);
    h->xy_bits = t.u8(38);
    h->wh_bits = t.u8(39);
    h->advance_bits = t.u8(40);
    h->compression = t.u8(41);
    h->subpixels = t.u8(42);
    if (h->tables < 3)
        return "fewer than three tables";
    // Each of these divides 8, so a pixel never straddles two bytes; get_pixel and put_pixel
    // depend on that.
    if (h->bpp != 1 && h->bpp != 2 && h->bpp != 4 && h->bpp != 8)
        return "bits per pixel not 1, 2, 4 or 8";
    if (h->compression > 2)
        return "unknown bitmap compression";
    if (h->subpixels != 0)
        return "sub-pixel bitmaps are not supported";
    if (h->loca_format > 1 || h->glyph_id_format > 1 || h->advance_format > 1)
        return "unknown table format";
    // With 16 bits the offsets and box sizes fit the glyph descriptor's fields and width times
    // height fits 32 bits. With 24 bits an advance can still be multiplied by 16.
    if (h->xy_bits > 16 || h->wh_bits > 16 || h->advance_bits > 24)
        return "field widths out of range";
    return nullptr;
}

const char* read_cmaps(const Span& t, BinFont* f) {
    if (t.n < 12)
        return "character map too short";
    uint32_t count = t.u32(8);
    // Dividing the space left by the 16 bytes of a map header avoids an overflowing product.
    if (count == 0 || count > (t.n - 12) / 16)
        return "character map count out of range";
    // Every list is copied, so that the 2-byte reads of the look-up are aligned.
    uint32_t list_bytes = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t h = 12 + 16 * i;
        uint32_t ofs = t.u32(h), len = t.u16(h + 8), entries = t.u16(h + 12), type = t.u8(h + 14);
        // Type 0 holds one byte per code point of its range, type 1 two lists of 2-byte entries,
        // type 3 one such list, and type 2 no data.
        uint64_t need = type == 0   ? len
                        : type == 1 ? 4ull * entries
                        : type == 3 ? 2ull * entries
                                    : 0;
        if (type > 3)
            return "unknown character map type";
        if (!t.has(ofs, need))
            return "character map data outside its table";
        // Rounded up to an even size, so that the next list starts aligned: 5 bytes take 6. The
        // second loop must advance out by the same amounts.
        list_bytes += (uint32_t)((need + 1) & ~1ull);
    }
    f->cmaps = static_cast<lv_font_fmt_txt_cmap_t*>(lv_zalloc(count * sizeof *f->cmaps));
    f->cmap_lists = static_cast<uint8_t*>(lv_zalloc(list_bytes ? list_bytes : 1));
    uint8_t* out = f->cmap_lists;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t h = 12 + 16 * i;
        uint32_t ofs = t.u32(h), entries = t.u16(h + 12), type = t.u8(h + 14);
        lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        c.range_start = t.u32(h + 4);
        c.range_length = (uint16_t)t.u16(h + 8);
        c.glyph_id_start = (uint16_t)t.u16(h + 10);
        // Copies n numbers to the write position and moves it on. The result points into
        // cmap_lists and is not freed by itself.
        auto copy16 = [&](uint32_t from, uint32_t n) {
            auto* list = reinterpret_cast<uint16_t*>(out);
            for (uint32_t k = 0; k < n; k++)
                list[k] = (uint16_t)t.u16(from + 2 * k);
            out += 2 * n;
            return list;
        };
        switch (type) {
        case 0:
            c.type = LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL;
            memcpy(out, t.p + ofs, c.range_length);
            c.glyph_id_ofs_list = out;
            out += (c.range_length + 1u) & ~1u;
            break;
        case 1:
            c.type = LV_FONT_FMT_TXT_CMAP_SPARSE_FULL;
            c.list_length = (uint16_t)entries;
            c.unicode_list = copy16(ofs, entries);
            // The second list lies directly behind the first: with 10 entries it starts 20 bytes
            // after ofs.
            c.glyph_id_ofs_list = copy16(ofs + 2 * entries, entries);
            break;
        case 2:
            c.type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY;
            break;
        default:
            c.type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY;
            c.list_length = (uint16_t)entries;
            c.unicode_list = copy16(ofs, entries);
            break;
        }
    }
    f->dsc.cmaps = f->cmaps;
    f->dsc.cmap_num = (uint16_t)count;
    return nullptr;
}

// A glyph record's fields; b is left at its pixels.
struct GlyphHead {
    int32_t adv;
    int32_t x, y;
    uint32_t w, h;
};

// The fields are taken in their order in the stream, so these reads must not be rearranged. The
// caller tests b.ok afterwards.
GlyphHead glyph_head(const Head& h, Bits& b) {
    GlyphHead g;
    g.adv = h.advance_bits ? b.take_signed(h.advance_bits) : (int32_t)h.default_advance;
    // Format 0 stores whole pixels, while the font descriptor counts sixteenths: 7 becomes 112.
    if (h.advance_format == 0)
        g.adv *= 16;
    g.x = b.take_signed(h.xy_bits);
    g.y = b.take_signed(h.xy_bits);
    g.w = b.take(h.wh_bits);
    g.h = b.take(h.wh_bits);
    return g;
}

// Packed pixels, most significant bits first.
uint32_t get_pixel(const uint8_t* dst, uint32_t i, uint32_t bpp) {
    // For 4 bits per pixel, pixel 3 starts at bit 12, which is byte 1 with a shift of 0: the low
    // half of that byte.
    uint32_t bit = i * bpp;
    return (dst[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
}

void put_pixel(uint8_t* dst, uint32_t i, uint32_t bpp, uint32_t v) {
    uint32_t bit = i * bpp, shift = 8 - bpp - (bit & 7);
    dst[bit >> 3] = (uint8_t)((dst[bit >> 3] & ~(((1u << bpp) - 1) << shift)) | (v << shift));
}

// The converter's run-length code: a value; the same value once more starts a run, whose further
// pixels are counted by 1 bits up to a 0, or, after 11 of them, by a 6-bit count (10 + count).
// After a run the next value starts afresh. Id 1 also XORs each row with the one above it.
bool decompress(Bits& b, uint8_t* dst, uint32_t n, uint32_t bpp, uint32_t w, bool prefilter) {
    uint32_t i = 0;
    bool have_prev = false;
    uint32_t prev = 0;
    while (i < n) {
        uint32_t v = b.take(bpp);
        if (!b.ok)
            return false;
        put_pixel(dst, i++, bpp, v);
        // Only a value equal to the one before it starts a run. At 4 bits per pixel, 5, 5 and then
        // the bits 110 give four pixels of 5: two written here and two counted.
        if (!have_prev || v != prev) {
            have_prev = true;
            prev = v;
            continue;
        }
        uint32_t more = 0;
        while (more < 11 && b.take(1) == 1)
            more++;
        // Eleven 1 bits are followed directly by the count, with no 0 between. A count of 5 means
        // 15 further pixels, 17 with the two already written.
        if (more == 11)
            more = 10 + b.take(6);
        if (!b.ok)
            return false;
        // The bound on i stops a run longer than the glyph from writing past its bitmap.
        for (; more > 0 && i < n; more--)
            put_pixel(dst, i++, bpp, v);
        have_prev = false;
    }
    // Rows are undone from the top down, because each needs the finished row above it. The first
    // row is stored as it is.
    if (prefilter)
        for (uint32_t k = w; k < n; k++)
            put_pixel(dst, k, bpp, get_pixel(dst, k, bpp) ^ get_pixel(dst, k - w, bpp));
    return true;
}

const char* read_glyphs(const Head& h, const Span& loca, const Span& glyf, BinFont* f) {
    if (loca.n < 12)
        return "location table too short";
    uint32_t count = loca.u32(8);
    uint32_t entry = h.loca_format ? 4 : 2;
    if (count == 0 || count > max_glyphs || !loca.has(12, (uint64_t)count * entry))
        return "glyph count out of range";
    auto offset = [&](uint32_t id) {
        // The entry after the last glyph does not exist; the end of the table closes the last
        // record.
        if (id >= count)
            return glyf.n;
        return entry == 4 ? loca.u32(12 + 4 * id) : loca.u16(12 + 2 * id);
    };
    // First the records alone: where they lie and how many bytes their pixels take.
    uint64_t total = 0;
    // Glyph 0 has no record read and keeps its zeroed descriptor. This pass checks everything the
    // second one relies on and finds the exact size of the bitmap buffer.
    for (uint32_t id = 1; id < count; id++) {
        uint32_t start = offset(id), end = offset(id + 1);
        // Bytes 0 to 7 are the table's own size and label. Refusing start > end also keeps the
        // remaining length in Bits from wrapping.
        if (start < 8 || start > end || end > glyf.n)
            return "glyph outside the glyph table";
        Bits b{glyf.p, 8ull * start, 8ull * end};
        GlyphHead g = glyph_head(h, b);
        uint64_t pixel_bits = (uint64_t)g.w * g.h * h.bpp;
        // Only uncompressed pixels can be measured against the record here; compressed ones are
        // checked while unpacking.
        if (!b.ok || (h.compression == 0 && pixel_bits > b.end - b.pos))
            return "glyph bitmap truncated";
        // Each bitmap is rounded up to whole bytes, exactly as in the second pass; a difference
        // would make that pass overrun the buffer.
        total += (pixel_bits + 7) / 8;
        if (total > max_bitmap_bytes)
            return "glyph bitmaps too large";
    }
    f->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t*>(lv_zalloc(count * sizeof *f->glyphs));
    f->bitmaps = static_cast<uint8_t*>(lv_zalloc(total ? (size_t)total : 1));
    uint32_t out = 0;
    for (uint32_t id = 1; id < count; id++) {
        Bits b{glyf.p, 8ull * offset(id), 8ull * offset(id + 1)};
        GlyphHead head = glyph_head(h, b);
        lv_font_fmt_txt_glyph_dsc_t& g = f->glyphs[id];
        g.adv_w = head.adv < 0 ? 0 : (uint32_t)head.adv;
        g.ofs_x = (int16_t)head.x;
        g.ofs_y = (int16_t)head.y;
        g.box_w = (uint16_t)head.w;
        g.box_h = (uint16_t)head.h;
        g.bitmap_index = out;
        uint32_t pixels = head.w * head.h;
        uint32_t bytes = (uint32_t)(((uint64_t)pixels * h.bpp + 7) / 8);
        uint8_t* dst = f->bitmaps + out;
        if (h.compression != 0) {
            if (!decompress(b, dst, pixels, h.bpp, head.w, h.compression == 1))
                return "glyph bitmap truncated";
        } else {
            uint64_t pixel_bits = (uint64_t)pixels * h.bpp;
            for (uint32_t k = 0; k < bytes; k++) {
                // Pixels start right after the record's fields, at any bit, so they are shifted to
                // a byte boundary. A 5 by 3 glyph at 1 bit has 15 bits: one full byte, then 7 bits
                // moved up by one.
                uint32_t n = pixel_bits - 8ull * k >= 8 ? 8 : (uint32_t)(pixel_bits - 8ull * k);
                dst[k] = (uint8_t)(b.take(n) << (8 - n));
            }
        }
        out += bytes;
    }
    f->dsc.glyph_dsc = f->glyphs;
    f->dsc.glyph_bitmap = f->bitmaps;
    f->dsc.glyph_count = count;
    return nullptr;
}

const char* read_kerning(const Head& h, const Span& t, BinFont* f) {
    if (t.n < 12)
        return "kerning table too short";
    uint32_t format = t.u8(8);
    // Set by read_glyphs, which therefore has to run before this function.
    uint32_t glyphs = f->dsc.glyph_count;
    if (format == 0) {
        if (t.n < 16)
            return "kerning table too short";
        uint32_t pairs = t.u32(12);
        // Bytes for both ids of a pair: two of 1 byte or two of 2.
        uint32_t id_bytes = h.glyph_id_format ? 4 : 2;
        if (!t.has(16, (uint64_t)pairs * (id_bytes + 1)))
            return "kerning pairs outside their table";
        // All ids come first, then one signed value per pair. The extra byte keeps the size above
        // zero when there are no pairs.
        f->kern_data = static_cast<uint8_t*>(lv_zalloc(pairs * (id_bytes + 1) + 1));
        if (id_bytes == 4) {
            // Wide ids are read number by number, so they end up in the machine's own byte order.
            auto* ids = reinterpret_cast<uint16_t*>(f->kern_data);
            for (uint32_t k = 0; k < 2 * pairs; k++)
                ids[k] = (uint16_t)t.u16(16 + 2 * k);
        } else {
            memcpy(f->kern_data, t.p + 16, 2 * pairs);
        }
        memcpy(f->kern_data + pairs * id_bytes, t.p + 16 + pairs * id_bytes, pairs);
        f->kern_pairs = {
            f->kern_data,
            reinterpret_cast<int8_t*>(f->kern_data + pairs * id_bytes),
            pairs,
            (uint8_t)h.glyph_id_format};
        f->dsc.kern_dsc = &f->kern_pairs;
        f->dsc.kern_classes = 0;
    } else if (format == 3) {
        if (t.n < 16)
            return "kerning table too short";
        uint32_t map_len = t.u16(12), left = t.u8(14), right = t.u8(15);
        if (!t.has(16, 2ull * map_len + left * right))
            return "kerning classes outside their table";
        // The mappings are read by glyph id: both get one entry per glyph of the font.
        f->kern_data = static_cast<uint8_t*>(lv_zalloc(2 * glyphs + left * right + 1));
        // A longer map is cut and a shorter one leaves the remaining glyphs in class 0. With 100
        // glyphs and 80 entries, the left map fills 0 to 79, the right one starts at 100 and the
        // values at 200.
        uint32_t n = map_len < glyphs ? map_len : glyphs;
        memcpy(f->kern_data, t.p + 16, n);
        memcpy(f->kern_data + glyphs, t.p + 16 + map_len, n);
        memcpy(f->kern_data + 2 * glyphs, t.p + 16 + 2 * map_len, left * right);
        f->kern_classes = {
            reinterpret_cast<int8_t*>(f->kern_data + 2 * glyphs),
            f->kern_data,
            f->kern_data + glyphs,
            (uint8_t)left,
            (uint8_t)right};
        f->dsc.kern_dsc = &f->kern_classes;
        f->dsc.kern_classes = 1;
    } else {
        return "unknown kerning format";
    }
    f->dsc.kern_scale = (uint16_t)h.kern_scale;
    return nullptr;
}

// Tables are taken in one fixed order: head, cmap, loca, glyf, then kern. On a refusal f may be
// partly filled, and the caller must destroy it.
const char* parse(const Span& file, BinFont* f) {
    uint32_t at = 0;
    Span head, cmap, loca, glyf, kern;
    if (!table(file, &at, "head", &head))
        return "no header";
    Head h;
    if (const char* why = read_head(head, &h))
        return why;
    if (!table(file, &at, "cmap", &cmap))
        return "no character map";
    if (!table(file, &at, "loca", &loca))
        return "no location table";
    if (!table(file, &at, "glyf", &glyf))
        return "no glyph table";
    if (const char* why = read_glyphs(h, loca, glyf, f))
        return why;
    if (const char* why = read_cmaps(cmap, f))
        return why;
    // The count leaves out the header: three tables are the required ones, and a fourth is
    // kerning.
    if (h.tables >= 4) {
        if (!table(file, &at, "kern", &kern))
            return "no kerning table";
        if (const char* why = read_kerning(h, kern, f))
            return why;
    }
    f->dsc.bpp = (uint8_t)h.bpp;
    f->font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    f->font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    // The descent is negative below the base line: 18 and -4 give a line height of 22 and a base
    // line of 4.
    f->font.line_height = h.ascent - h.descent;
    f->font.base_line = -h.descent;
    f->font.dsc = &f->dsc;
    return nullptr;
}

// The whole file, or NULL with the reason.
uint8_t* read_file(const char* path, uint32_t* size, const char** why) {
    lv_fs_file_t file;
    if (lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        *why = "cannot be opened";
        return nullptr;
    }
    uint8_t* data = nullptr;
    uint32_t got = 0;
    // The size is the position after seeking to the end, so the position must go back to the start
    // before reading.
    if (lv_fs_seek(&file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK ||
        lv_fs_tell(&file, size) != LV_FS_RES_OK ||
        lv_fs_seek(&file, 0, LV_FS_SEEK_SET) != LV_FS_RES_OK)
        *why = "size unknown";
    else if (*size > max_file_size)
        *why = "too large";
    else if (*size < head_size)
        *why = "too short";
    else {
        data = static_cast<uint8_t*>(lv_malloc(*size));
        // A short read counts as a failure, since parse trusts the size it is given.
        if (lv_fs_read(&file, data, *size, &got) != LV_FS_RES_OK || got != *size) {
            *why = "read failed";
            lv_free(data);
            data = nullptr;
        }
    }
    lv_fs_close(&file);
    return data;
}

} // namespace

extern "C" {

// Returns null after a warning on failure. On success the caller owns the font and releases it
// with lv_binfont_destroy.
lv_font_t* lv_binfont_create(const char* path) {
    LV_ASSERT_NULL(path);
    uint32_t size = 0;
    const char* why = nullptr;
    uint8_t* data = read_file(path, &size, &why);
    if (!data) {
        LV_LOG_WARN("Font file \"%s\": %s", path, why);
        return nullptr;
    }
    // Zeroed, so that after a refusal the pointers not yet filled in are null when destroyed.
    auto* f = static_cast<BinFont*>(lv_zalloc(sizeof(BinFont)));
    why = parse(Span{data, size}, f);
    // The tables were copied out and the reasons are string literals, so nothing points into data
    // any more.
    lv_free(data);
    if (why) {
        LV_LOG_WARN("Font file \"%s\": %s", path, why);
        lv_binfont_destroy(&f->font);
        return nullptr;
    }
    return &f->font;
}

// Accepts only fonts made by lv_binfont_create, as it frees the whole BinFont around the pointer.
// Text must no longer be drawn with the font.
void lv_binfont_destroy(lv_font_t* font) {
    if (!font)
        return;
    // The font is the first member of its BinFont.
    auto* f = reinterpret_cast<BinFont*>(font);
    lv_free(f->glyphs);
    lv_free(f->bitmaps);
    lv_free(f->cmaps);
    lv_free(f->cmap_lists);
    lv_free(f->kern_data);
    lv_free(f);
}

} // extern "C"
