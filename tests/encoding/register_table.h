// Register facts of the reference manual as literals, next to the values our headers give the
// same names. The expected values were taken from the register reference once and are checked
// in; they are never derived from the headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encoding {

struct FieldRow {
    const char* name;
    uint32_t pos;           // the header's _Pos
    uint32_t mask;          // the header's _Msk
    uint32_t expected_pos;  // from the reference
    uint32_t expected_mask; // ones over the field's width, from the reference
    bool has_mask;          // the header defines a mask for the field
};

struct ValueRow {
    const char* name;
    uint32_t value;    // from the header
    uint32_t expected; // from the reference
};

extern const FieldRow kFields[];
extern const size_t kFieldCount;
// Register offsets within their block; for the core blocks, the register's address.
extern const ValueRow kOffsets[];
extern const size_t kOffsetCount;
extern const ValueRow kBases[];
extern const size_t kBaseCount;
extern const ValueRow kKeys[];
extern const size_t kKeyCount;
extern const ValueRow kInterrupts[];
extern const size_t kInterruptCount;
// Field codes, sizes and strides (register_codes.cpp).
extern const ValueRow kCodes[];
extern const size_t kCodeCount;

// Header names the reference gives no value for.
extern const char* const kFieldsNotInReference[];
extern const size_t kFieldsNotInReferenceCount;
extern const char* const kRegistersNotInReference[];
extern const size_t kRegistersNotInReferenceCount;

} // namespace encoding
