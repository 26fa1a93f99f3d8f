/* The disk driver over the SD/MMC card driver: sectors are the card's absolute 512-byte blocks
 * (the file-system library adds a partition's start), each transfer waits up to 10 s. */
#pragma once

#include "fatfs_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const FatfsGlueDriver sd_fatfs_driver;

#ifdef __cplusplus
}
#endif
