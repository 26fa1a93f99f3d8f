/* A DfuSe walker source over an open storage file. The file stays owned by the caller; the source
 * only reads, seeks and asks the size. A null argument is a failed check. */
#pragma once

#include "dfu_source.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

void dfu_file_source_init(DfuSource* source, File* file);

#ifdef __cplusplus
}
#endif
