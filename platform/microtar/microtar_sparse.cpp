// Sparse files: the data stored in the archive is only the file's non-hole stretches, placed by a
// map that GNU tar and bsdtar write in one of four ways (the old GNU 'S' header with extension
// records; pax keys of versions 0.0, 0.1 and 1.0, the last with the map in the data). The reader
// expands them: holes read as zeros.
#include "microtar_i.h"

#include <string.h>

namespace mtar_internal {

namespace {

// old GNU sparse header: four map entries, the extension flag, the expanded size
constexpr unsigned kOldMap = 386, kOldEntries = 4, kOldIsExtended = 482, kOldRealsize = 483;
// extension record: 21 entries, then its own extension flag
constexpr unsigned kExtEntries = 21, kExtIsExtended = 504;
constexpr unsigned kEntryField = 12; // offset then numbytes, 12 bytes each

bool add_stretch(mtar_t* tar, SparseInfo* info, uint64_t offset, uint64_t size) {
    if (tar->sparse_count == MTAR_SPARSE_MAX || offset > 0xFFFFFFFFu || size > 0xFFFFFFFFu) {
        info->unsupported = true;
        return false;
    }
    tar->sparse[tar->sparse_count].offset = unsigned(offset);
    tar->sparse[tar->sparse_count].size = unsigned(size);
    tar->sparse_count++;
    return true;
}

// Entries of an old GNU map (count of them at map); false when one is not a number.
bool old_entries(mtar_t* tar, SparseInfo* info, const uint8_t* map, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        const uint8_t* e = map + i * 2 * kEntryField;
        if (e[kEntryField] == '\0')
            break; // numbytes empty: the map ends (GNU tar's rule)
        int64_t offset, size;
        if (!parse_number(e, kEntryField, &offset) ||
            !parse_number(e + kEntryField, kEntryField, &size) || offset < 0 || size < 0)
            return false;
        add_stretch(tar, info, uint64_t(offset), uint64_t(size));
    }
    return true;
}

// The version 1.0 map at the start of the data: decimal numbers, each ended by a newline (the
// count, then offset and size per stretch), padded to whole records. *consumed: its bytes.
int read_map_in_data(mtar_t* tar, SparseInfo* info, unsigned stored, unsigned* consumed) {
    uint64_t value = 0, count = 0;
    bool digits = false, have_count = false;
    uint64_t numbers = 0, offset = 0; // numbers after the count
    *consumed = 0;
    for (;;) {
        if (stored - *consumed < MTAR_RECORD_SIZE)
            return MTAR_EBADFIELD; // the map runs past the entry's data
        int err = read_exact(tar, tar->record, MTAR_RECORD_SIZE);
        if (err)
            return err;
        *consumed += MTAR_RECORD_SIZE;
        for (unsigned i = 0; i < MTAR_RECORD_SIZE; i++) {
            uint8_t c = tar->record[i];
            if (c >= '0' && c <= '9') {
                if (value > (UINT64_MAX - 9) / 10)
                    return MTAR_EBADFIELD;
                value = value * 10 + unsigned(c - '0');
                digits = true;
                continue;
            }
            if (c != '\n' || !digits)
                return MTAR_EBADFIELD;
            if (!have_count) {
                count = value;
                have_count = true;
            } else if (numbers++ % 2 == 0) {
                offset = value;
            } else if (!add_stretch(tar, info, offset, value)) {
                return MTAR_ESUCCESS; // unsupported: the entry is stepped over as a whole
            }
            value = 0;
            digits = false;
            if (numbers == 2 * count)
                return MTAR_ESUCCESS; // the rest of this record is padding
        }
    }
}

} // namespace

bool parse_decimal(const char* text, size_t n, uint64_t* out) {
    uint64_t v = 0;
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9' || v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + unsigned(text[i] - '0');
    }
    *out = v;
    return true;
}

int sparse_pax_key(
    mtar_t* tar, SparseInfo* info, const char* key, size_t key_len, const char* value, size_t n) {
    auto is = [&](const char* want) {
        return key_len == strlen(want) && memcmp(key, want, key_len) == 0;
    };
    info->any = true;
    uint64_t v;
    if (is("major") || is("minor")) {
        if (!parse_decimal(value, n, &v))
            return MTAR_EBADFIELD;
        if (is("major"))
            info->map_in_data = v == 1;
        if (v > 1)
            info->unsupported = true;
    } else if (is("realsize") || is("size")) {
        if (!parse_decimal(value, n, &v))
            return MTAR_EBADFIELD;
        info->realsize_given = true;
        info->realsize = v;
    } else if (is("numblocks")) {
        if (!parse_decimal(value, n, &v) || info->count_given)
            return MTAR_EBADFIELD;
        info->pax_map = true;
        info->count_given = true;
        info->count = v;
    } else if (is("offset")) { // 0.0: offset and numbytes alternate, one record each
        if (!parse_decimal(value, n, &v) || info->offset_pending)
            return MTAR_EBADFIELD;
        info->offset_pending = true;
        tar->sparse_pending_offset = v;
    } else if (is("numbytes")) {
        if (!parse_decimal(value, n, &v) || !info->offset_pending)
            return MTAR_EBADFIELD;
        info->offset_pending = false;
        info->pax_map = true;
        info->stretches++;
        add_stretch(tar, info, tar->sparse_pending_offset, v);
    } else if (is("map")) { // 0.1: "offset,size,offset,size,..."
        info->pax_map = true;
        size_t i = 0;
        unsigned numbers = 0;
        uint64_t offset = 0;
        while (i < n) {
            size_t j = i;
            while (j < n && value[j] != ',')
                j++;
            if (!parse_decimal(value + i, j - i, &v))
                return MTAR_EBADFIELD;
            if (numbers++ % 2 == 0) {
                offset = v;
            } else {
                info->stretches++;
                add_stretch(tar, info, offset, v);
            }
            i = j + 1;
            if (j + 1 == n)
                return MTAR_EBADFIELD; // a trailing comma
        }
        if (numbers % 2)
            return MTAR_EBADFIELD;
    }
    // name (taken by the caller) and other keys add nothing to the map
    return MTAR_ESUCCESS;
}

int sparse_old_gnu(mtar_t* tar, SparseInfo* info) {
    info->any = true;
    int64_t realsize;
    if (!parse_number(tar->record + kOldRealsize, kEntryField, &realsize) || realsize < 0 ||
        !old_entries(tar, info, tar->record + kOldMap, kOldEntries))
        return MTAR_EBADFIELD;
    info->realsize_given = true;
    info->realsize = uint64_t(realsize);
    bool more = tar->record[kOldIsExtended] != 0;
    while (more) {
        int err = read_exact(tar, tar->record, MTAR_RECORD_SIZE);
        if (err)
            return err;
        if (!old_entries(tar, info, tar->record, kExtEntries))
            return MTAR_EBADFIELD;
        more = tar->record[kExtIsExtended] != 0;
    }
    return MTAR_ESUCCESS;
}

int sparse_finish(mtar_t* tar, SparseInfo* info, unsigned stored) {
    if (!info->any)
        return MTAR_ESUCCESS;
    if (info->offset_pending)
        return MTAR_EBADFIELD;
    // a 0.0 or 0.1 map holds as many stretches as it says: GNU tar refuses one that does not
    if (info->pax_map && !info->map_in_data &&
        (!info->count_given || info->stretches != info->count))
        return MTAR_EBADFIELD;
    if (info->map_in_data && !info->unsupported) {
        unsigned consumed;
        int err = read_map_in_data(tar, info, stored, &consumed);
        if (err)
            return err;
        stored -= consumed;
    }
    if (!info->realsize_given || info->realsize > 0xFFFFFFFFu)
        info->unsupported = true;
    if (info->unsupported) {
        // reported for the caller to skip; its data is stepped over as a whole
        tar->header.type = MTAR_TGNU_SPARSE;
        tar->header.size = 0;
        tar->remaining_data = 0;
        tar->sparse_count = 0;
        return MTAR_ESUCCESS;
    }
    uint64_t end = 0, sum = 0;
    for (unsigned i = 0; i < tar->sparse_count; i++) {
        const mtar_sparse_t& s = tar->sparse[i];
        if (s.offset < end || uint64_t(s.offset) + s.size > info->realsize)
            return MTAR_EBADFIELD;
        end = uint64_t(s.offset) + s.size;
        sum += s.size;
    }
    if (sum != stored)
        return MTAR_EBADFIELD;
    tar->header.size = unsigned(info->realsize);
    tar->header.type = MTAR_TREG;
    tar->remaining_data = tar->header.size;
    tar->sparse_active = 1;
    tar->sparse_index = 0;
    return MTAR_ESUCCESS;
}

int sparse_read(mtar_t* tar, uint8_t* out, unsigned n) {
    unsigned at = tar->header.size - tar->remaining_data;
    while (tar->sparse_index < tar->sparse_count &&
           at >= tar->sparse[tar->sparse_index].offset + tar->sparse[tar->sparse_index].size)
        tar->sparse_index++;
    const mtar_sparse_t* s =
        tar->sparse_index < tar->sparse_count ? &tar->sparse[tar->sparse_index] : nullptr;
    if (s && at >= s->offset) {
        unsigned left = s->offset + s->size - at;
        n = n < left ? n : left;
        int err = read_exact(tar, out, n);
        if (err)
            return err;
    } else {
        unsigned hole = (s ? s->offset : tar->header.size) - at;
        n = n < hole ? n : hole;
        memset(out, 0, n);
    }
    return int(n);
}

} // namespace mtar_internal
