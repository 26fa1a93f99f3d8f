/*
 * Keeps a single text record on the card that ties an attempt count to one package id. Reading
 * checks the whole line before believing it, and a count stored for another id reads as 0, so
 * writing a new package's record replaces the old one without a reset step. The three calls share
 * no state but the file, and each opens or removes it by itself.
 */
#include "update_attempts.h"

#include <core/check.h>
#include <core/log.h>
#include <stdio.h>

#define TAG "UpdAttempts"

namespace {

// Room for the longest record: 8 digits, a blank, up to 10 decimal digits, LF and the terminator
// of snprintf make 21 bytes.
constexpr size_t kRecordMax = 32;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "XXXXXXXX N\n"; false for anything else.
bool parse(const char* text, size_t size, uint32_t* id, uint32_t* count) {
    // The least record is 8 + 1 + 1 + 1 = 11 bytes; testing the size first keeps text[8] and
    // text[size - 1] inside what was read.
    if (size < 11 || text[8] != ' ' || text[size - 1] != '\n')
        return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    uint32_t n = 0;
    for (size_t i = 9; i < size - 1; ++i) {
        // Refuses a further digit once n exceeds 429496728, so n * 10 + 9 cannot wrap around 32
        // bits.
        if (text[i] < '0' || text[i] > '9' || n > (UINT32_MAX - 9) / 10)
            return false;
        n = n * 10 + uint32_t(text[i] - '0');
    }
    *id = v;
    *count = n;
    return true;
}

} // namespace

bool update_attempts_get(Storage* storage, uint32_t package_id, uint32_t* attempts) {
    vela_check(storage && attempts);
    *attempts = 0;
    File* file = storage_file_alloc(storage);
    bool ok = true;
    if (storage_file_open(file, UPDATE_ATTEMPTS_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char text[kRecordMax];
        const size_t n = storage_file_read(file, text, sizeof text);
        uint32_t id = 0, count = 0;
        // Zero bytes alone is not a failure: an empty file without an error goes on to parse,
        // which refuses it, and counts as no attempt.
        if (n == 0 && storage_file_get_error(file) != FSE_OK) {
            ok = false;
        } else if (!parse(text, n, &id, &count)) {
            vela_log_print_format(VelaLogLevelWarn, TAG, "Record not understood: counted as none");
        } else if (id == package_id) {
            *attempts = count;
        }
    } else if (storage_file_get_error(file) != FSE_NOT_EXIST) {
        ok = false;
    }
    if (!ok)
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Cannot read %s: %s",
            UPDATE_ATTEMPTS_FILE_PATH,
            storage_file_get_error_desc(file));
    storage_file_free(file);
    return ok;
}

bool update_attempts_set(Storage* storage, uint32_t package_id, uint32_t attempts) {
    vela_check(storage);
    char text[kRecordMax];
    const int n = snprintf(
        text, sizeof text, "%08lX %lu\n", (unsigned long)package_id, (unsigned long)attempts);
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, UPDATE_ATTEMPTS_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, size_t(n)) == size_t(n);
    // Close is called first in the expression so that it runs even after a failed write, and its
    // own failure makes the result false.
    if (storage_file_is_open(file))
        ok = storage_file_close(file) && ok;
    if (!ok)
        vela_log_print_format(VelaLogLevelError, TAG, "Cannot write %s", UPDATE_ATTEMPTS_FILE_PATH);
    storage_file_free(file);
    return ok;
}

FS_Error update_attempts_delete(Storage* storage) {
    vela_check(storage);
    const FS_Error e = storage_common_remove(storage, UPDATE_ATTEMPTS_FILE_PATH);
    return e == FSE_NOT_EXIST ? FSE_OK : e;
}
