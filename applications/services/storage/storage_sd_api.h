/* Card-level requests of the storage service: volume status, information, mount, unmount,
 * format, and partitioning of the whole card. Each is one request, with the rules of storage.h
 * (any thread, never an interrupt; a null Storage is a failed check). path names a volume
 * ("/ext" or "/bkp"); partitioning takes "/". */
#pragma once

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; /* sectors */
    uint16_t sector_size;  /* bytes */
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

/* FSE_OK for a mounted volume, FSE_NOT_READY for one that is not, FSE_INVALID_NAME otherwise. */
FS_Error storage_sd_status(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/* Mount, unmount and format need the volume mounted and writable. */
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_format(Storage* storage, const char* path);
/* path "/": partition 1 of 256 MiB, partition 2 the rest of the card, both formatted exFAT;
 * refused while either volume is read-only. Mounts nothing. */
FS_Error storage_sd_make_partitions(Storage* storage, const char* path);
/* Sets or lifts the read-only flag of "/bkp"; true. */
bool storage_backup_set_read_only(Storage* storage, bool readonly);

#ifdef __cplusplus
}
#endif
