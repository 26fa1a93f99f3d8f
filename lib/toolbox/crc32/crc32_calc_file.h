/* CRC-32 of a whole storage file, read from offset 0 in 512-byte pieces, with a progress
 * callback. The file must be open and seekable to 0 (a failed check otherwise). */
#pragma once

#include <storage.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* percent = bytes so far * 100 / size, after every piece that ends on a 512-byte boundary */
typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

/* Stops early when a read returns nothing (a file that shrank): the CRC of what was read. */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
