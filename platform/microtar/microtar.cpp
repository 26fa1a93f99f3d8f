#include "microtar_i.h"

#include <string.h>

using namespace mtar_internal;

namespace mtar_internal {

// Octal digits after optional spaces, ended by a space, a NUL or the field's end; an empty field
// is 0. Other characters are refused.
static bool parse_octal64(const uint8_t* field, unsigned len, uint64_t* out) {
    unsigned i = 0;
    while (i < len && field[i] == ' ')
        i++;
    uint64_t value = 0;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; i++) {
        if (value > (UINT64_MAX >> 3))
            return false;
        value = value * 8 + unsigned(field[i] - '0');
    }
    for (; i < len; i++)
        if (field[i] != ' ' && field[i] != '\0')
            return false;
    *out = value;
    return true;
}

// Octal, up to 2^32 - 1 (the checksum field).
bool parse_octal(const uint8_t* field, unsigned len, unsigned* out) {
    uint64_t v;
    if (!parse_octal64(field, len, &v) || v > 0xFFFFFFFFu)
        return false;
    *out = unsigned(v);
    return true;
}

// A numeric field: octal, or GNU base-256 (a first byte of 0x80 for a positive number, 0xFF for
// a negative one; big-endian two's complement below the marker bits).
bool parse_number(const uint8_t* field, unsigned len, int64_t* out) {
    if (!(field[0] & 0x80)) {
        uint64_t v;
        if (!parse_octal64(field, len, &v) || v > uint64_t(INT64_MAX))
            return false;
        *out = int64_t(v);
        return true;
    }
    if (field[0] != 0x80 && field[0] != 0xFF)
        return false;
    int64_t value = int64_t(field[0] & 0x3F) - ((field[0] & 0x40) ? 0x40 : 0);
    for (unsigned i = 1; i < len; i++) {
        if (value > (INT64_MAX >> 8) || value < (INT64_MIN >> 8))
            return false;
        value = value * 256 + field[i];
    }
    *out = value;
    return true;
}

// A field the reader only passes on (mode, owner, time): its value held to 0 .. UINT_MAX.
bool parse_saturated(const uint8_t* field, unsigned len, unsigned* out) {
    int64_t v;
    if (!parse_number(field, len, &v))
        return false;
    *out = v < 0 ? 0u : v > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : unsigned(v);
    return true;
}

// A size: it must fit.
bool parse_size(const uint8_t* field, unsigned len, unsigned* out) {
    int64_t v;
    if (!parse_number(field, len, &v) || v < 0 || v > int64_t(0xFFFFFFFFu))
        return false;
    *out = unsigned(v);
    return true;
}

// Turns a short count into an error. pos moves by the full size or not at all, which matters
// because next_header is computed from it.
int read_exact(mtar_t* tar, void* data, unsigned size) {
    int n = tar->read(tar, data, size);
    if (n < 0)
        return n;
    if (unsigned(n) != size)
        return MTAR_EREADFAIL;
    tar->pos += size;
    return MTAR_ESUCCESS;
}

} // namespace mtar_internal

namespace {

// Field offsets and sizes of a tar header record.
constexpr unsigned kName = 0, kNameLen = 100;
constexpr unsigned kMode = 100, kUid = 108, kGid = 116, kIdLen = 8;
constexpr unsigned kSize = 124, kMtime = 136, kNumLen = 12;
constexpr unsigned kChksum = 148, kChksumLen = 8;
constexpr unsigned kType = 156;
constexpr unsigned kLinkname = 157;
constexpr unsigned kMagic = 257;
constexpr unsigned kPrefix = 345, kPrefixLen = 155;

unsigned round_up(unsigned n) {
    return (n + MTAR_RECORD_SIZE - 1) / MTAR_RECORD_SIZE * MTAR_RECORD_SIZE;
}

// Fills the digits from the right with leading zeros: mode 0664 in 8 bytes becomes "0000664" and a
// NUL. The 12-byte fields take 11 digits, or 33 bits, enough for a 32-bit size.
void write_octal(uint8_t* field, unsigned len, unsigned value) {
    // len - 1 digits and a NUL
    field[len - 1] = '\0';
    for (unsigned i = len - 1; i-- > 0;) {
        field[i] = uint8_t('0' + (value & 7));
        value >>= 3;
    }
}

// Unsigned and signed sums with the checksum field counted as spaces (old tars used signed).
void checksums(const uint8_t* rec, unsigned* usum, int* ssum) {
    unsigned u = 0;
    int s = 0;
    for (unsigned i = 0; i < MTAR_RECORD_SIZE; i++) {
        uint8_t b = (i >= kChksum && i < kChksum + kChksumLen) ? ' ' : rec[i];
        u += b;
        s += int8_t(b);
    }
    *usum = u;
    *ssum = s;
}

int write_exact(mtar_t* tar, const void* data, unsigned size) {
    if (!tar->write)
        return MTAR_EWRITEFAIL;
    int n = tar->write(tar, data, size);
    if (n < 0)
        return n;
    if (unsigned(n) != size)
        return MTAR_EWRITEFAIL;
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int seek_to(mtar_t* tar, unsigned pos) {
    if (tar->pos == pos)
        return MTAR_ESUCCESS;
    int err = tar->seek(tar, pos);
    if (err < 0)
        return err;
    tar->pos = pos;
    return MTAR_ESUCCESS;
}

// The data of a meta record (size bytes) into tar->meta, NUL-terminated.
int read_meta(mtar_t* tar, unsigned size) {
    if (size >= sizeof tar->meta)
        return MTAR_EBADNAME;
    int err = read_exact(tar, tar->meta, size);
    if (err)
        return err;
    tar->meta[size] = '\0';
    // The padding is read, not skipped with a seek, and lands in tar->record. That destroys the
    // meta record's header, so the caller must take type and size from it before this call.
    unsigned pad = round_up(size) - size;
    while (pad > 0) {
        unsigned n = pad < MTAR_RECORD_SIZE ? pad : MTAR_RECORD_SIZE;
        err = read_exact(tar, tar->record, n);
        if (err)
            return err;
        pad -= n;
    }
    return MTAR_ESUCCESS;
}

// What a pax header says about the entry after it.
struct PaxFields {
    bool size_given;
    unsigned size;
    bool sparse_named; // "GNU.sparse.name" gave the name; "path" does not replace it
    SparseInfo sparse;
};

bool key_is(const char* key, size_t key_len, const char* want) {
    return key_len == strlen(want) && memcmp(key, want, key_len) == 0;
}

// A name-like value: not empty, shorter than MTAR_NAME_MAX and without a NUL.
bool valid_value(const char* value, size_t n) {
    return n > 0 && n < MTAR_NAME_MAX && !memchr(value, '\0', n);
}

// A name-like value into out (MTAR_NAME_MAX bytes); false when it is not valid.
bool copy_value(const char* value, size_t n, char* out) {
    if (!valid_value(value, n))
        return false;
    memcpy(out, value, n);
    out[n] = '\0';
    return true;
}

// The pax records "LEN key=value\n" in meta (size bytes): "path" (or "GNU.sparse.name") into
// name, "linkpath" into link, "size" and the sparse keys into f; others are ignored.
int pax_apply(mtar_t* tar, unsigned size, char* name, char* link, PaxFields* f) {
    const char* meta = tar->meta;
    unsigned i = 0;
    while (i < size) {
        unsigned len = 0, j = i;
        while (j < size && meta[j] >= '0' && meta[j] <= '9') {
            len = len * 10 + unsigned(meta[j] - '0');
            if (len > size)
                return MTAR_EBADNAME;
            j++;
        }
        if (j == i || j >= size || meta[j] != ' ' || len > size - i || len < j - i + 2 ||
            meta[i + len - 1] != '\n')
            return MTAR_EBADNAME;
        const char* key = meta + j + 1;
        const char* end = meta + i + len - 1; // the '\n'
        const char* eq = static_cast<const char*>(memchr(key, '=', size_t(end - key)));
        if (!eq)
            return MTAR_EBADNAME;
        size_t key_len = size_t(eq - key);
        const char* value = eq + 1;
        size_t n = size_t(end - value);
        if (key_is(key, key_len, "path")) {
            // the sparse file's own name, when given, stays
            if (f->sparse_named ? !valid_value(value, n) : !copy_value(value, n, name))
                return MTAR_EBADNAME;
        } else if (key_is(key, key_len, "GNU.sparse.name")) {
            if (!copy_value(value, n, name))
                return MTAR_EBADNAME;
            f->sparse_named = true;
            f->sparse.any = true;
        } else if (key_is(key, key_len, "linkpath")) {
            if (!copy_value(value, n, link))
                return MTAR_EBADNAME;
        } else if (key_is(key, key_len, "size")) {
            uint64_t v;
            if (!parse_decimal(value, n, &v) || v > 0xFFFFFFFFu)
                return MTAR_EBADFIELD;
            f->size_given = true;
            f->size = unsigned(v);
        } else if (key_len > 11 && memcmp(key, "GNU.sparse.", 11) == 0) {
            int err = sparse_pax_key(tar, &f->sparse, key + 11, key_len - 11, value, n);
            if (err)
                return err;
        }
        i += len;
    }
    return MTAR_ESUCCESS;
}

// The header fields of tar->record into h; the name and link target only where h holds none
// yet (a meta record gave them).
int parse_record(mtar_t* tar, mtar_header_t* h) {
    const uint8_t* r = tar->record;
    if (!parse_saturated(r + kMode, kIdLen, &h->mode) ||
        !parse_saturated(r + kUid, kIdLen, &h->owner) ||
        !parse_size(r + kSize, kNumLen, &h->size) ||
        !parse_saturated(r + kMtime, kNumLen, &h->mtime))
        return MTAR_EBADFIELD;
    h->type = r[kType] ? unsigned(r[kType]) : unsigned(MTAR_TREG);
    if (!h->linkname[0]) {
        memcpy(h->linkname, r + kLinkname, 100);
        h->linkname[100] = '\0';
    }
    if (!h->name[0]) {
        size_t len = strnlen(reinterpret_cast<const char*>(r + kName), kNameLen);
        size_t at = 0;
        // POSIX ustar only: the GNU magic "ustar  " keeps other fields at offset 345
        if (memcmp(r + kMagic, "ustar\0", 6) == 0 && r[kPrefix] != '\0') {
            size_t plen = strnlen(reinterpret_cast<const char*>(r + kPrefix), kPrefixLen);
            memcpy(h->name, r + kPrefix, plen);
            h->name[plen] = '/';
            at = plen + 1;
        }
        memcpy(h->name + at, r + kName, len);
        h->name[at + len] = '\0';
    }
    size_t nlen = strlen(h->name);
    // an old-style directory: a regular entry named with a trailing "/"
    if (h->type == MTAR_TREG && nlen > 0 && h->name[nlen - 1] == '/')
        h->type = MTAR_TDIR;
    // contiguous files are plain files to every reader that has no use for the hint
    if (h->type == MTAR_TCONT)
        h->type = MTAR_TREG;
    return MTAR_ESUCCESS;
}

} // namespace

const char* mtar_strerror(int err) {
    switch (err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    case MTAR_EBADFIELD:
        return "numeric field not octal";
    case MTAR_EBADNAME:
        return "bad entry name";
    }
    return "unknown error";
}

void mtar_init(
    mtar_t* tar,
    void* stream,
    int (*read)(mtar_t*, void*, unsigned),
    int (*write)(mtar_t*, const void*, unsigned),
    int (*seek)(mtar_t*, unsigned),
    int (*close)(mtar_t*)) {
    memset(tar, 0, sizeof *tar);
    tar->stream = stream;
    tar->read = read;
    tar->write = write;
    tar->seek = seek;
    tar->close = close;
}

int mtar_close(mtar_t* tar) {
    return tar->close ? tar->close(tar) : MTAR_ESUCCESS;
}

int mtar_rewind(mtar_t* tar) {
    // Called directly, not through seek_to, so that the stream is moved even when pos already says
    // 0.
    int err = tar->seek(tar, 0);
    if (err < 0)
        return err;
    tar->pos = 0;
    tar->remaining_data = 0;
    tar->next_header = 0;
    tar->have_header = 0;
    return MTAR_ESUCCESS;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if (!tar->have_header) {
        int err = seek_to(tar, tar->next_header);
        if (err)
            return err;
        // names of preceding meta records are kept in the header meanwhile
        char* pending_name = tar->header.name;
        char* pending_link = tar->header.linkname;
        pending_name[0] = '\0';
        pending_link[0] = '\0';
        PaxFields pax = {};
        tar->sparse_active = 0;
        tar->sparse_count = 0;
        uint8_t type;
        for (;;) {
            err = read_exact(tar, tar->record, MTAR_RECORD_SIZE);
            if (err)
                return err;
            static const uint8_t empty[kChksumLen] = {0};
            if (memcmp(tar->record + kChksum, empty, kChksumLen) == 0)
                return MTAR_ENULLRECORD;
            unsigned stored, usum;
            int ssum;
            if (!parse_octal(tar->record + kChksum, kChksumLen, &stored))
                return MTAR_EBADCHKSUM;
            checksums(tar->record, &usum, &ssum);
            if (stored != usum && int(stored) != ssum)
                return MTAR_EBADCHKSUM;
            type = tar->record[kType];
            if (type != MTAR_TGNU_LONGNAME && type != MTAR_TGNU_LONGLINK &&
                type != MTAR_TPAX_HEADER)
                break;
            unsigned size;
            if (!parse_size(tar->record + kSize, kNumLen, &size))
                return MTAR_EBADFIELD;
            err = read_meta(tar, size);
            if (err)
                return err;
            if (type == MTAR_TPAX_HEADER) {
                err = pax_apply(tar, size, pending_name, pending_link, &pax);
                if (err)
                    return err;
            } else {
                // the name with its NUL, within the record's data
                size_t len = strnlen(tar->meta, size);
                if (len == 0 || len == size || len >= MTAR_NAME_MAX)
                    return MTAR_EBADNAME;
                memcpy(
                    type == MTAR_TGNU_LONGNAME ? pending_name : pending_link, tar->meta, len + 1);
            }
        }
        err = parse_record(tar, &tar->header);
        if (err)
            return err;
        if (type == MTAR_TGNU_SPARSE) {
            err = sparse_old_gnu(tar, &pax.sparse);
            if (err)
                return err;
        }
        if (pax.size_given)
            tar->header.size = pax.size;
        // positions are 32-bit: an entry ending beyond them would wrap to an earlier record
        uint64_t end = uint64_t(tar->pos) + (uint64_t(tar->header.size) + MTAR_RECORD_SIZE - 1) /
                                                MTAR_RECORD_SIZE * MTAR_RECORD_SIZE;
        if (end > 0xFFFFFFFFu)
            return MTAR_EBADFIELD;
        tar->remaining_data = tar->header.size;
        tar->next_header = unsigned(end);
        err = sparse_finish(tar, &pax.sparse, tar->header.size);
        if (err)
            return err;
        tar->have_header = 1;
    }
    if (h)
        *h = tar->header;
    return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    int err = mtar_read_header(tar, nullptr);
    if (err)
        return err;
    unsigned n = size < tar->remaining_data ? size : tar->remaining_data;
    if (n == 0)
        return 0;
    if (tar->sparse_active) {
        int got = sparse_read(tar, static_cast<uint8_t*>(ptr), n);
        if (got < 0)
            return got;
        n = unsigned(got);
    } else {
        err = read_exact(tar, ptr, n);
        if (err)
            return err;
    }
    tar->remaining_data -= n;
    return int(n);
}

int mtar_next(mtar_t* tar) {
    int err = mtar_read_header(tar, nullptr);
    if (err)
        return err;
    // Jumps over unread data and padding. have_header is cleared after the seek has succeeded; if
    // it fails, the old entry stays current.
    err = seek_to(tar, tar->next_header);
    if (err)
        return err;
    tar->have_header = 0;
    tar->remaining_data = 0;
    return MTAR_ESUCCESS;
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    int err = mtar_rewind(tar);
    if (err)
        return err;
    for (;;) {
        err = mtar_read_header(tar, nullptr);
        if (err == MTAR_ENULLRECORD)
            return MTAR_ENOTFOUND;
        if (err)
            return err;
        // The first exact match wins, so "./a" does not match "a". The entry stays current, and
        // mtar_read_data can follow at once.
        if (strcmp(tar->header.name, name) == 0) {
            if (h)
                *h = tar->header;
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
        if (err)
            return err;
    }
}

// One header record from the fields (a header struct is not built: it holds two long names).
static int write_record(
    mtar_t* tar,
    const char* name,
    const char* linkname,
    unsigned mode,
    unsigned owner,
    unsigned size,
    unsigned mtime,
    unsigned type) {
    uint8_t* r = tar->record;
    memset(r, 0, MTAR_RECORD_SIZE);
    size_t len = strnlen(name, MTAR_NAME_MAX);
    if (len == 0 || len >= MTAR_NAME_MAX)
        return MTAR_EBADNAME;
    if (len <= kNameLen) {
        memcpy(r + kName, name, len);
    } else {
        // split at the first "/" that leaves at most 100 bytes for the name
        const char* split = nullptr;
        for (const char* s = name; (s = strchr(s, '/')) != nullptr; s++) {
            size_t plen = size_t(s - name);
            if (plen > kPrefixLen)
                break;
            if (len - plen - 1 <= kNameLen && len - plen - 1 > 0) {
                split = s;
                break;
            }
        }
        if (!split)
            return MTAR_EBADNAME;
        memcpy(r + kPrefix, name, size_t(split - name));
        memcpy(r + kName, split + 1, len - size_t(split - name) - 1);
    }
    write_octal(r + kMode, kIdLen, mode);
    write_octal(r + kUid, kIdLen, owner);
    write_octal(r + kGid, kIdLen, owner);
    write_octal(r + kSize, kNumLen, size);
    write_octal(r + kMtime, kNumLen, mtime);
    r[kType] = uint8_t(type ? type : unsigned(MTAR_TREG));
    memcpy(r + kLinkname, linkname, strnlen(linkname, 100));
    memcpy(
        r + kMagic,
        "ustar\0"
        "00",
        8);
    unsigned usum;
    int ssum;
    checksums(r, &usum, &ssum);
    write_octal(r + kChksum, 7, usum); // six digits, NUL, then the space
    r[kChksum + 7] = ' ';
    int err = write_exact(tar, r, MTAR_RECORD_SIZE);
    if (err)
        return err;
    tar->remaining_data = size;
    tar->next_header = tar->pos + round_up(size);
    if (size == 0)
        tar->next_header = tar->pos;
    return MTAR_ESUCCESS;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    return write_record(tar, h->name, h->linkname, h->mode, h->owner, h->size, h->mtime, h->type);
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    return write_record(tar, name, "", 0664, 0, size, 0, MTAR_TREG);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    return write_record(tar, name, "", 0775, 0, 0, 0, MTAR_TDIR);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if (size > tar->remaining_data)
        return MTAR_EWRITEFAIL;
    int err = write_exact(tar, data, size);
    if (err)
        return err;
    tar->remaining_data -= size;
    if (tar->remaining_data == 0) {
        // pad the entry to whole records
        memset(tar->record, 0, MTAR_RECORD_SIZE);
        // next_header lies whole records after the header, so the difference is the padding: 324
        // bytes after 700 bytes of data. Once it is written pos equals next_header, and a further
        // call with size 0 adds none.
        unsigned pad = tar->next_header - tar->pos;
        if (pad > 0)
            return write_exact(tar, tar->record, pad);
    }
    return MTAR_ESUCCESS;
}

int mtar_finalize(mtar_t* tar) {
    // The zeroed checksum field is what makes mtar_read_header return MTAR_ENULLRECORD. An entry's
    // padding goes out with its last data byte in mtar_write_data, so the last entry must be
    // complete before this call.
    memset(tar->record, 0, MTAR_RECORD_SIZE);
    int err = write_exact(tar, tar->record, MTAR_RECORD_SIZE);
    if (err)
        return err;
    return write_exact(tar, tar->record, MTAR_RECORD_SIZE);
}
