/* Build-time configuration of the FAT/exFAT file system: two volumes on partitions 1 and 2 of
 * physical drive 0, long names with a UTF-8 API, exFAT with 64-bit sizes, 512-byte sectors.
 * Every object (volume, file, directory) is memory of the caller; the file system allocates
 * nothing but a volume's exFAT up-case map, freed when the volume is unmounted, and the bitmap
 * window of a check (ff_check.h), freed before the check or mount that needed it returns. */
#pragma once

#define FF_VOLUMES 2         /* logical drives "0:" and "1:" */
#define FF_MULTI_PARTITION 1 /* a volume is a partition of a physical drive (VolToPart) */
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_USE_LFN 1
#define FF_MAX_LFN 255   /* UTF-16 units of a long name */
#define FF_LFN_UNICODE 2 /* the API's strings are UTF-8 */
#define FF_LFN_BUF 255   /* bytes of FILINFO.fname, terminator excluded */
#define FF_SFN_BUF 12
#define FF_FS_EXFAT 1
#define FF_USE_MKFS 1
#define FF_USE_LABEL 1
