/* The storage client API: files and directories on the SD card's two volumes, "/bkp" (backup,
 * read-only once mounted) and "/ext" (external), and the per-application aliases "/data" (an
 * application's own folder under /ext/apps_data, created on first use) and "/assets"
 * (/ext/apps_assets/<appid>).
 *
 * Get the service with vela_record_open(RECORD_STORAGE) and give it back with vela_record_close.
 * Every operation that touches the file system is one request to the service thread "StorageSrv":
 * the caller blocks until the service has executed it; calls of different threads are served one
 * at a time in arrival order. A File is owned by the thread that allocated it and is used for at
 * most one open file or directory at a time. Any thread may call, never an interrupt and never a
 * subscriber of the close hub (that would wait for the storage thread on the storage thread).
 *
 * Failures of the outside world (no card, missing file, read-only volume, conflicting open) are
 * returned as FS_Error, false or a short count, and kept in the handle's error; a null Storage or
 * File is a failed check. After a shutdown request the service serves nothing more: every later
 * request blocks its caller for ever. */
#pragma once

#include "filesystem_api_defines.h"

#include <core/pubsub.h>
#include <core/vela_string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

/* Service entry (the service table's "StorageSrv" row): publishes the record, never returns. */
int32_t storage_srv(void* context);

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

/* Largest count of one read or write request; longer transfers are split by the client. */
#define STORAGE_MAX_REQUEST_BYTES 65535U

typedef struct Storage Storage;
typedef struct File File;

/* Announced on the close hub (storage_get_pubsub) on the storage thread; only the two close
 * events are published, the card events are reserved. */
typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/* ---- handles ---- */

/* A closed handle of this service; logs "File/Dir %p alloc". */
File* storage_file_alloc(Storage* storage);
/* Closes the handle first if it is open (also after a failed open), then frees it. */
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
/* The result of the last request made with this handle. */
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);

/* ---- files ---- */

/* Opens path. Without FSOM_NONBLOCKING a conflicting open (FSE_ALREADY_OPEN) is waited out: the
 * caller sleeps until some file or directory of the service is closed and tries again, without a
 * time limit. With it, the conflict is returned at once. The handle counts as open even when the
 * open failed, so that storage_file_close / storage_file_free release it. */
bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
/* Any length: split into requests of at most 65535 bytes; stops at the first short request or
 * error. Returns the bytes transferred. A count of 0 sends no request. */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
/* From the start, or forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/* Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
/* A stat that finds an entry which is not a directory. */
bool storage_file_exists(Storage* storage, const char* path);

/* ---- directories ---- */

/* Like storage_file_open, always waiting out conflicts. */
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/* The next entry; name (may be null) is cut to name_length bytes including the terminator,
 * fileinfo may be null. False with FSE_NOT_EXIST after the last entry. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* ---- paths ---- */

/* fileinfo may be null (an existence test). */
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/* A file or an empty directory; an open path gives FSE_ALREADY_OPEN. */
FS_Error storage_common_remove(Storage* storage, const char* path);
/* The parent must exist. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/* Total and free bytes of the volume holding fs_path (either pointer may be null). */
FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
/* RTC time (seconds) of the last change of the volume holding path. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
/* Expands the aliases of path in place for the calling thread (creating its data folder). */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VelaString* path);
/* Whether both name the same entry (ignoring letter case), or with check_subdir whether path2
 * lies inside path1. */
bool storage_common_equivalent_path(
    Storage* storage, const char* path1, const char* path2, bool check_subdir);
/* mkdir; true also when the directory exists already. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/* Creates a directory and all its missing parents. */
bool storage_simply_mkpath(Storage* storage, const char* path);
/* A name in dirname that does not exist yet: filename, else filename1, filename2, ... (the
 * number only when max_len exceeds the length of filename). nextfilename gets the name without
 * directory and extension. */
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    VelaString* nextfilename,
    uint8_t max_len);

/* ---- service ---- */

/* The close hub: a StorageEvent for every close, published on the storage thread. */
VelaPubSub* storage_get_pubsub(Storage* storage);
/* Syncs every file open for writing and stops serving; returns once that is done. */
void storage_common_shutdown(Storage* storage);

/* The same text as filesystem_api_error_get_desc. */
const char* storage_error_get_desc(FS_Error error_id);

#ifdef __cplusplus
}
#endif
