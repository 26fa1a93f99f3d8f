/* Tar records over caller-supplied I/O callbacks: a reader of POSIX ustar, GNU and old-style
 * (v7) archives and a writer of ustar archives. No file system of its own and no allocation: the
 * state, with one 512-byte record buffer, lives in mtar_t.
 *
 * Reading. mtar_read_header parses the entry at the current position (and keeps it: calling it
 * again, or mtar_read_data, costs no further read); mtar_read_data delivers the entry's data in
 * pieces; mtar_next moves to the next entry. The stream is read strictly forward except for
 * mtar_rewind, which seeks to 0, so a decompressing stream can stand behind the callbacks.
 * An entry's name is the whole path: the ustar prefix field joined as prefix "/" name, or the
 * name of a preceding GNU long-name record ('L') or pax extended header ('x', key "path"); its
 * link target likewise from a GNU long-link record ('K') or the pax key "linkpath". A pax "size"
 * replaces the header's size. These meta records are consumed and never reported as entries.
 * A plain file entry whose type is empty, and a contiguous file ('7'), are reported as MTAR_TREG,
 * and an old-style regular entry whose name ends in "/" as a directory. A sparse file (a GNU 'S'
 * entry with its extension records, or pax "GNU.sparse." keys of versions 0.0, 0.1 or 1.0, named
 * by "GNU.sparse.name" when given) is reported as MTAR_TREG of its expanded size, its holes read
 * as zeros; one whose map has more than MTAR_SPARSE_MAX stretches or whose expanded size passes
 * 4 GiB is reported as MTAR_TGNU_SPARSE with no data, for the caller to skip.
 * Numeric fields are octal or GNU base-256; mode, owner and mtime saturate to 0 .. UINT_MAX
 * (a time before 1970 is 0), a size must fit in 32 bits.
 * Archive bytes are outside input: a bad checksum, a numeric field that is neither octal nor
 * base-256 (or a size that does not fit), a record cut short or a name longer than
 * MTAR_NAME_MAX - 1 give an error code, never a read or write outside the state.
 *
 * Callbacks return the byte count transferred (read, write) or MTAR_ESUCCESS (seek, close), and
 * a negative MTAR_E* code on failure; a short count is a failure. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_NAME_MAX 512
#define MTAR_RECORD_SIZE 512
/* Largest pax extended header read (its records: path, times, ...). */
#define MTAR_PAX_MAX 2048
/* Most data stretches of a sparse file that the reader expands. */
#define MTAR_SPARSE_MAX 64

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7, /* a record whose checksum field is empty: the end of the archive */
    MTAR_ENOTFOUND = -8,
    MTAR_EBADFIELD = -9, /* a numeric field that is not a number, or a size that does not fit */
    MTAR_EBADNAME = -10  /* a name that does not fit, or a long-name record without its end */
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
    MTAR_TCONT = '7',
    MTAR_TGNU_LONGNAME = 'L',
    MTAR_TGNU_LONGLINK = 'K',
    MTAR_TGNU_SPARSE = 'S',
    MTAR_TPAX_HEADER = 'x',
    MTAR_TPAX_GLOBAL = 'g'
};

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;
    char name[MTAR_NAME_MAX];
    char linkname[MTAR_NAME_MAX];
} mtar_header_t;

typedef struct {
    unsigned offset; /* in the expanded file */
    unsigned size;
} mtar_sparse_t;

typedef struct mtar_t mtar_t;

struct mtar_t {
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, unsigned pos);
    int (*close)(mtar_t* tar);
    void* stream;
    unsigned pos;            /* stream position */
    unsigned remaining_data; /* data bytes of the current entry not yet read (or written) */
    unsigned next_header;    /* position of the record after the current entry */
    int have_header;         /* header holds the entry at next_header's predecessor */
    mtar_header_t header;
    uint8_t record[MTAR_RECORD_SIZE];
    char meta[MTAR_PAX_MAX]; /* data of a long-name record or a pax header being read */
    /* the current entry is a sparse file being expanded: its stored stretches, in order */
    int sparse_active;
    unsigned sparse_count;
    unsigned sparse_index; /* the stretch being read, or the next one */
    uint64_t sparse_pending_offset;
    mtar_sparse_t sparse[MTAR_SPARSE_MAX];
};

const char* mtar_strerror(int err);

/* Clears the state and installs the callbacks (write may be null for a reader). */
void mtar_init(
    mtar_t* tar,
    void* stream,
    int (*read)(mtar_t*, void*, unsigned),
    int (*write)(mtar_t*, const void*, unsigned),
    int (*seek)(mtar_t*, unsigned),
    int (*close)(mtar_t*));
int mtar_close(mtar_t* tar);
int mtar_rewind(mtar_t* tar);

int mtar_read_header(mtar_t* tar, mtar_header_t* h);
/* Up to size bytes of the current entry's data: the count (0 at its end) or a negative code. */
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
int mtar_next(mtar_t* tar);
/* From the start: the entry named name (its header in h, which may be null). */
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);

/* Names up to 100 bytes, or up to 255 split at a "/" into prefix and name. */
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
/* The entry's data, in any pieces, up to the size its header gave. */
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
/* Pads the last entry and writes the two empty records that end the archive. */
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
