// The SD card backend: storage requests as FAT/exFAT library calls on the card's two volumes.
#include "storage_ext.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <diskio.h>
#include <fatfs_glue.h>
#include <ff.h>
#include <sd_diskio.h>
#include <vela_hal_sd.h>

#include <string.h>

// Translates the service's operation table into FatFs calls. storage_ext_init comes first: it
// gives a storage its table, a FATFS object and a drive string, which the service puts before each
// path. An open hangs a heap-allocated FIL or DIR on the handle's list entry; later calls fetch it
// from there and the close frees it. Handle operations leave their result in the handle and path
// operations return it, while mount, unmount and format also keep storage->status, which decides
// whether the service lets path requests through.
#define TAG "StorageExt"
#define SD_SECTOR_SIZE 512
// FatFs needs at least one sector of work space for formatting and partitioning.
#define SD_WORK_BUFFER_SIZE 512
// 0x80000 is 524288 sectors; at 512 bytes each that makes 256 MiB.
#define SD_BKP_PARTITION_SECTORS 0x80000U
#define SD_LABEL "Kestrel SD"

// FatFs keeps using fs for as long as the volume is mounted, so this must outlive the mount.
typedef struct {
    FATFS* fs;
    char* path; /* drive string, "0:/" or "1:/" */
} SDData;

static SDData* sd_data(StorageData* storage) {
    return (SDData*)storage->data;
}

// Several results fold into one: a missing file, folder or file system are all FSE_NOT_EXIST, and
// disk errors fall to FSE_INTERNAL. For handle operations the exact FatFs code survives in
// internal_error_id.
FS_Error storage_ext_parse_error(int fatfs_result) {
    switch ((FRESULT)fatfs_result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

static bool file_result(File* file, FRESULT result) {
    file->internal_error_id = (int32_t)result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

/* ---- files ---- */

static FIL* file_object(StorageData* storage, File* file) {
    // The object exists from the open to the close, whether or not f_open succeeded. The check
    // stops a call that comes before the one or after the other.
    FIL* fil = (FIL*)storage_get_storage_file_data(file, storage);
    vela_check(fil);
    return fil;
}

static bool storage_ext_file_open(
    StorageData* storage,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode) {
    // Each flag is mapped by itself, so combinations carry over. With none of the open-mode flags
    // set, FatFs opens existing files only, as FA_OPEN_EXISTING is zero.
    BYTE mode = 0;
    if (access_mode & FSAM_READ)
        mode |= FA_READ;
    if (access_mode & FSAM_WRITE)
        mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_ALWAYS)
        mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND)
        mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW)
        mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS)
        mode |= FA_CREATE_ALWAYS;
    // attached before the open, so that the close frees it even when the open fails
    FIL* fil = (FIL*)malloc(sizeof(FIL));
    storage_set_storage_file_data(file, fil, storage);
    return file_result(file, f_open(fil, path, mode));
}

static bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // The object is freed even when f_close reports an error, so a failed close cannot be tried
    // again on the same handle.
    bool result = file_result(file, f_close(fil));
    free(fil);
    // Clears the pointer in the entry, so that a later lookup meets null and the check, not freed
    // memory.
    storage_set_storage_file_data(file, NULL, storage);
    return result;
}

static uint32_t
storage_ext_file_read(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read) {
    // Starts at 0 so that a failing read returns no bytes. Near the end of the file f_read
    // succeeds with fewer bytes than asked for: 100 wanted with 30 left gives 30 and FSE_OK.
    UINT read = 0;
    file_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &read));
    return read;
}

static uint32_t storage_ext_file_write(
    StorageData* storage, File* file, const void* buff, uint32_t bytes_to_write) {
    // A full volume is no error to f_write: it returns FR_OK with a smaller count. Callers have to
    // compare the count with what they asked for.
    UINT written = 0;
    file_result(file, f_write(file_object(storage, file), buff, bytes_to_write, &written));
    return written;
}

static bool
storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // offset is unsigned, so a relative seek goes forward: from position 100, offset 20 leads to
    // 120. Going back takes from_start. Beyond the end, f_lseek enlarges a file open for writing
    // and stops at the end of one open for reading.
    FSIZE_t target = from_start ? (FSIZE_t)offset : (FSIZE_t)(f_tell(fil) + offset);
    return file_result(file, f_lseek(fil, target));
}

static uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // The position is kept in memory and cannot fail to be read, so the error is cleared;
    // internal_error_id still holds the result of an earlier call.
    file->error_id = FSE_OK;
    return f_tell(fil);
}

static bool storage_ext_file_truncate(StorageData* storage, File* file) {
    // Cuts the file at the current position, so the caller seeks to the wanted length first.
    return file_result(file, f_truncate(file_object(storage, file)));
}

static uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    file->error_id = FSE_OK;
    return f_size(fil);
}

static bool storage_ext_file_sync(StorageData* storage, File* file) {
    // Writes cached data and the file's directory entry to the card while the file stays open.
    return file_result(file, f_sync(file_object(storage, file)));
}

static bool storage_ext_file_eof(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    file->error_id = FSE_OK;
    file->internal_error_id = FR_OK;
    // Compares the position with the size, without reading. An empty file is at its end right
    // after the open.
    return f_tell(fil) == f_size(fil);
}

/* ---- directories ---- */

static DIR* dir_object(StorageData* storage, File* file) {
    DIR* dir = (DIR*)storage_get_storage_file_data(file, storage);
    vela_check(dir);
    return dir;
}

static bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    DIR* dir = (DIR*)malloc(sizeof(DIR));
    // Attached ahead of f_opendir for the same reason as with files: the close finds and frees it
    // after a failed open as well.
    storage_set_storage_file_data(file, dir, storage);
    return file_result(file, f_opendir(dir, path));
}

static bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    bool result = file_result(file, f_closedir(dir));
    // As with files, freed whatever f_closedir returned, and then detached from the entry.
    free(dir);
    storage_set_storage_file_data(file, NULL, storage);
    return result;
}

static void copy_name(char* name, uint16_t name_length, const char* source) {
    // A zero length has to be turned away here, because name_length - 1 below would otherwise be
    // -1 and turn into a huge size.
    if (!name || name_length == 0)
        return;
    // strncpy does not terminate a name that fills the space, so the last byte is set by hand.
    // With a length of 4, "log.txt" becomes "log"; a cut name is not reported as an error.
    strncpy(name, source, name_length - 1);
    name[name_length - 1] = '\0';
}

static bool storage_ext_dir_read(
    StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // FILINFO holds a whole long name: too big for a client's stack, not for the heap
    FILINFO* entry = (FILINFO*)malloc(sizeof(FILINFO));
    file_result(file, f_readdir(dir_object(storage, file), entry));
    if (file->error_id == FSE_OK) {
        if (fileinfo) {
            fileinfo->size = entry->fsize;
            fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        }
        // Copied before the test for the end, so at the end of the directory the client's buffer
        // holds an empty name and not the previous one.
        copy_name(name, name_length, entry->fname);
        // the end of the directory reads as an entry with an empty name
        if (entry->fname[0] == '\0')
            file->error_id = FSE_NOT_EXIST;
    }
    free(entry);
    return file->error_id == FSE_OK;
}

static bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A null entry is how FatFs is asked to go back to the first entry.
    return file_result(file, f_readdir(dir_object(storage, file), NULL));
}

/* ---- common ---- */

// "1:/", "1://": a volume's root, which exists while it is mounted but which the file system
// neither stats nor makes.
static bool is_volume_root(const char* path) {
    if (path[0] == '\0' || path[1] != ':')
        return false;
    for (path += 2; *path == '/'; path++) {
    }
    return *path == '\0';
}

static FS_Error
storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    UNUSED(storage);
    // The service has already checked that the volume is mounted, so the root can be answered
    // without asking the card.
    if (is_volume_root(path)) {
        if (fileinfo) {
            fileinfo->size = 0;
            fileinfo->flags = FSF_DIRECTORY;
        }
        return FSE_OK;
    }
    FILINFO* entry = (FILINFO*)malloc(sizeof(FILINFO));
    FRESULT result = f_stat(path, entry);
    // The entry is filled on success alone; on an error the caller's fileinfo stays untouched.
    if (result == FR_OK && fileinfo) {
        fileinfo->size = entry->fsize;
        fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    }
    free(entry);
    return storage_ext_parse_error(result);
}

static FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    UNUSED(storage);
    // Files and folders go the same way; FatFs refuses a folder that is not empty with FR_DENIED,
    // which becomes FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

static FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    UNUSED(storage);
    // A root is reported as any other folder that is already there.
    if (is_volume_root(path))
        return FSE_EXIST;
    return storage_ext_parse_error(f_mkdir(path));
}

static FS_Error storage_ext_common_fs_info(
    StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    UNUSED(fs_path);
    DWORD free_clusters = 0;
    FATFS* fs = NULL;
    FRESULT result = f_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent is two more than the number of clusters, as the first two FAT entries are
        // reserved. With n_fatent 1002 and 64 sectors per cluster: 1000 * 64 * 512 = 32768000
        // bytes. The cast comes first so that the product is computed in 64 bits and large cards
        // do not overflow.
        if (total_space)
            *total_space = (uint64_t)(fs->n_fatent - 2) * fs->csize * SD_SECTOR_SIZE;
        if (free_space)
            *free_space = (uint64_t)free_clusters * fs->csize * SD_SECTOR_SIZE;
    }
    return storage_ext_parse_error(result);
}

static bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // FAT and exFAT names ignore case, so "/ext/Log" and "/ext/log" name the same file.
    return strcasecmp(path1, path2) == 0;
}

/* ---- storage ---- */

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // The 1 makes FatFs mount at once; without it a missing card or file system would show only at
    // the first access. A failure leaves the status as it was.
    FS_Error error = storage_ext_parse_error(f_mount(sd->fs, sd->path, 1));
    if (error == FSE_OK)
        storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // A null object unregisters the volume. The status set below then makes the service turn path
    // requests away.
    FS_Error error = storage_ext_parse_error(f_mount(NULL, sd->path, 0));
    if (error == FSE_OK)
        storage->status = StorageStatusNotReady;
    return error;
}

static FS_Error storage_ext_mount_proxy(StorageData* storage) {
    return storage_ext_mount(storage);
}

static FS_Error storage_ext_unmount_proxy(StorageData* storage) {
    return storage_ext_unmount(storage);
}

// Formats, labels and mounts again, and moves the status ahead after each step, so a failure
// leaves the status of the step reached. Any status but OK keeps path requests out.
static FS_Error storage_ext_format(StorageData* storage) {
    SDData* sd = sd_data(storage);
    void* work = malloc(SD_WORK_BUFFER_SIZE);
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    // FM_ANY leaves the choice of FAT type to FatFs, by the volume's size; the zeros ask for its
    // default layout.
    FRESULT result = f_mkfs(sd->path, &options, work, SD_WORK_BUFFER_SIZE);
    free(work);
    // Set before the result is looked at, because a format that broke off may already have
    // destroyed the old file system.
    storage->status = StorageStatusNotAccessible;
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    // the label call names its volume: "0:Kestrel SD"
    char label[sizeof(SD_LABEL) + 2];
    // The drive digit comes from the volume's own drive string. The array has room for it:
    // sizeof(SD_LABEL) is 11 with the terminator, plus 2 for the digit and colon.
    label[0] = sd->path[0];
    label[1] = ':';
    strcpy(label + 2, SD_LABEL);
    result = f_setlabel(label);
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    // Mounts at once, which also proves that the new file system can be read before the status
    // returns to OK.
    result = f_mount(sd->fs, sd->path, 1);
    if (result != FR_OK)
        return storage_ext_parse_error(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

static FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    SDData* sd = sd_data(storage);
    // Whatever cannot be read below stays zero: after a failed label or space query, the file
    // system type is FST_UNKNOWN and the sizes are 0.
    memset(info, 0, sizeof(SDInfo));
    FRESULT result = f_getlabel(sd->path, info->label, NULL);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = NULL;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if (result == FR_OK) {
            switch (fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            // Sectors are divided by 1024 before the multiplication by 512, so the figure is
            // rounded down to a multiple of 512 KB. 1000 clusters of 64 sectors are 64000 sectors:
            // 64000 / 1024 = 62, and 62 * 512 = 31744 KB.
            info->kb_total = (uint32_t)(((uint64_t)(fs->n_fatent - 2) * fs->csize / 1024) * 512);
            info->kb_free = (uint32_t)(((uint64_t)free_clusters * fs->csize / 1024) * 512);
            info->cluster_size = (uint16_t)fs->csize;
            info->sector_size = SD_SECTOR_SIZE;
        }
    }
    VelaHalSdInfo card;
    // Asked even if the volume could not be read, so the card's identity is available for a card
    // without a usable file system. A failure here leaves these fields zero and does not change
    // the returned error.
    if (vela_hal_sdmmc_get_card_info(&card) == VelaHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

static const char* storage_ext_prefix(StorageData* storage) {
    // Lends the string that SDData owns; the service copies it in front of the path.
    return sd_data(storage)->path;
}

// One constant table serves all storages set up by storage_ext_init; the storage passed to a call
// supplies the drive, which is why this table holds no state.
static const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    SDData* sd = (SDData*)malloc(sizeof(SDData));
    sd->fs = (FATFS*)malloc(sizeof(FATFS));
    // Four bytes hold a drive string such as "0:/" with its terminator. They must be allocated
    // before the link call below, which receives the buffer.
    sd->path = (char*)malloc(4);
    storage->data = sd;
    storage->fs_api = &fs_api;
    // A driver that cannot be linked is a failed check and not an error to return. Linking mounts
    // nothing; storage_ext_mount does that later.
    vela_check(fatfs_glue_link_driver(&sd_fatfs_driver, sd->path, (uint8_t)logical_unit_number));
}

FS_Error storage_ext_init_bsp(void) {
    return vela_hal_sdmmc_init_card() == VelaHalSdErrorNone ? FSE_OK : FSE_NOT_READY;
}

// Replaces the whole card's partition table and then formats both partitions. It gets no storage
// object, so it leaves the status of the volumes as it is.
FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    // The card's size is needed first, since the second partition takes whatever the first leaves.
    // The count is in sectors.
    DRESULT disk = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (disk != RES_OK) {
        vela_log_print_format(VelaLogLevelError, TAG, "disk_ioctl failed: %d", disk);
        return FSE_INTERNAL;
    }

    // f_fdisk takes entries above 100 as sector counts, smaller ones as percentages; a zero ends
    // the list. On a card of 16777216 sectors (8 GiB) the second partition gets 16777216 - 524288
    // = 16252928.
    LBA_t table[4] = {SD_BKP_PARTITION_SECTORS, sectors - SD_BKP_PARTITION_SECTORS, 0, 0};
    void* work = malloc(SD_WORK_BUFFER_SIZE);
    FRESULT result = f_fdisk(0, table, work);
    free(work);
    if (result != FR_OK) {
        vela_log_print_format(VelaLogLevelError, TAG, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }

    static const char* const drives[2] = {"0:/", "1:/"};
    for (size_t i = 0; i < 2; i++) {
        // exFAT is demanded here, whereas storage_ext_format leaves the type to FatFs.
        MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
        work = malloc(SD_WORK_BUFFER_SIZE);
        result = f_mkfs(drives[i], &options, work, SD_WORK_BUFFER_SIZE);
        free(work);
        // The first failure ends the work. By then the new partition table is on the card, and if
        // the first drive failed the second has not been formatted.
        if (result != FR_OK) {
            vela_log_print_format(
                VelaLogLevelError, TAG, "f_mkfs \"%s\" failed: %d", drives[i], result);
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}
