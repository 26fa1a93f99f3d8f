/* Private to microtar: what the record reader and the sparse-file reader share. */
#pragma once

#include "microtar.h"

#include <stddef.h>
#include <stdint.h>

namespace mtar_internal {

// size bytes from the stream (a short count is a failure); advances tar->pos.
int read_exact(mtar_t* tar, void* data, unsigned size);
// Numeric fields: octal (up to 2^32 - 1), octal or GNU base-256, the same held to 0 .. 2^32 - 1,
// and a size (octal or base-256, up to 2^32 - 1).
bool parse_octal(const uint8_t* field, unsigned len, unsigned* out);
bool parse_number(const uint8_t* field, unsigned len, int64_t* out);
bool parse_saturated(const uint8_t* field, unsigned len, unsigned* out);
bool parse_size(const uint8_t* field, unsigned len, unsigned* out);
// Decimal digits only, at least one, up to 2^64 - 1.
bool parse_decimal(const char* text, size_t n, uint64_t* out);

// What the headers of a sparse file say, gathered while they are read.
struct SparseInfo {
    bool any;            // a GNU 'S' header or "GNU.sparse." pax keys
    bool unsupported;    // a map this reader cannot hold: see mtar_t's sparse fields
    bool map_in_data;    // pax sparse version 1.0: the map opens the entry's data
    bool offset_pending; // version 0.0: an offset waits for its numbytes
    bool realsize_given;
    uint64_t realsize;
    bool pax_map;       // version 0.0 or 0.1: its stretches must come to "numblocks"
    bool count_given;   // "numblocks" seen
    uint64_t count;     // its value
    uint64_t stretches; // stretches the 0.0 or 0.1 keys gave
};

// A pax key "GNU.sparse.KEY" (key is KEY); MTAR_ESUCCESS or an error code.
int sparse_pax_key(
    mtar_t* tar, SparseInfo* info, const char* key, size_t key_len, const char* value, size_t n);
// The map of the old GNU sparse header in tar->record, then of its extension records.
int sparse_old_gnu(mtar_t* tar, SparseInfo* info);
// After the entry's headers, with the data (stored bytes) next: reads a version 1.0 map, checks
// the map against the stored size and turns the header into the expanded file's.
int sparse_finish(mtar_t* tar, SparseInfo* info, unsigned stored);
// Up to n bytes (n <= tar->remaining_data) of the expanded file: a stretch read, or zeros.
int sparse_read(mtar_t* tar, uint8_t* out, unsigned n);

} // namespace mtar_internal
