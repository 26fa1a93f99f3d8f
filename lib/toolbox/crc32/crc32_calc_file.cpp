/*
 * Runs a file's bytes through crc32_calc_buffer one piece at a time, handing each call the CRC so
 * far, so memory use stays the same for any length.
 */
#include "crc32_calc_file.h"
#include "crc32_calc.h"

#include <core/check.h>

#include <stdlib.h>

#define CRC_FILE_PIECE 512

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    vela_check(file && storage_file_is_open(file));
    // A card that stops answering is outside input: the file keeps the error for the caller.
    if (!storage_file_seek(file, 0, true))
        return 0;
    uint64_t size = storage_file_size(file);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(CRC_FILE_PIECE));
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        size_t n = storage_file_read(file, buffer, CRC_FILE_PIECE);
        if (n == 0)
            break;
        crc = crc32_calc_buffer(crc, buffer, n);
        done += n;
        // 1300 bytes report 39 and 78; the last 276 bytes end off the boundary and bring no call.
        if (progress_cb && done % CRC_FILE_PIECE == 0)
            progress_cb(uint8_t(done * 100 / size), context);
    }
    free(buffer);
    return crc;
}
