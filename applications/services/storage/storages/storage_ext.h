/* The SD card backend of the storage service: both storages are volumes of one card ("/bkp"
 * partition 1 on drive "0:/", "/ext" partition 2 on "1:/"), served by the FAT/exFAT library
 * over the SD/MMC driver. Storage thread only. File-system results become FS_Error values; the
 * raw result of file and directory operations stays in the handle's internal_error_id. */
#pragma once

#include "../storage_i.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Attaches the backend to a storage (context, volume object, drive string, operation table) and
 * registers the disk driver; the first storage attached gets "0:/", the second "1:/". */
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
/* Card bring-up: FSE_OK, or FSE_NOT_READY on any failure. */
FS_Error storage_ext_init_bsp(void);
/* Mounts at once; status StorageStatusOK on success. */
FS_Error storage_ext_mount(StorageData* storage);
/* Status StorageStatusNotReady on success. */
FS_Error storage_ext_unmount(StorageData* storage);
/* Partition 1 of 256 MiB (0x80000 sectors), partition 2 the rest, both formatted exFAT; mounts
 * nothing, writes no label. Errors are logged with the tag "StorageExt". */
FS_Error storage_ext_mk_partititons(void);

/* The file-system result's FS_Error. */
FS_Error storage_ext_parse_error(int fatfs_result);

#ifdef __cplusplus
}
#endif
