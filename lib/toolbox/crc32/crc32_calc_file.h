/* CRC-32 of a whole storage file, read from offset 0 in 512-byte pieces, with a progress
 * callback. A null or closed file is a failed check. Storage failures (a card that stops
 * answering) never crash: the file keeps the error (storage_file_get_error), which the caller
 * checks before it trusts the CRC. */
#pragma once

#include <storage.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* percent = bytes so far * 100 / size, after every piece that ends on a 512-byte boundary */
typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

/* Stops early when a read returns nothing (a file that shrank, a failed read): the CRC of what
 * was read. A failed seek to 0 reads nothing and gives 0. */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
