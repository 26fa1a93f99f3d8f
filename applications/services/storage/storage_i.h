/* Inside the storage service: the file handle, the two storages with their open-file lists, the
 * backend's operation table and the service object. Everything here is touched on the storage
 * thread only (the client fills a handle's type before it sends an open). */
#pragma once

#include "storage.h"
#include "storage_sd_api.h"

#include <core/event_flag.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/thread.h>
#include <core/vela_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id; /* the open-file entry made for this handle (its address) */
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id; /* the backend's own result of its last call */
    Storage* storage;
};

typedef struct StorageData StorageData;

/* The backend's operations; each takes the storage it serves as first argument (except
 * equivalent_path). File and directory operations leave their result in the handle. */
typedef struct {
    bool (*const open)(
        StorageData* ctx,
        File* file,
        const char* path,
        FS_AccessMode access_mode,
        FS_OpenMode open_mode);
    bool (*const close)(StorageData* ctx, File* file);
    uint32_t (*const read)(StorageData* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(
        StorageData* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(StorageData* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* ctx, File* file);
    bool (*const truncate)(StorageData* ctx, File* file);
    uint64_t (*const size)(StorageData* ctx, File* file);
    bool (*const sync)(StorageData* ctx, File* file);
    bool (*const eof)(StorageData* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* ctx, File* file, const char* path);
    bool (*const close)(StorageData* ctx, File* file);
    bool (*const read)(
        StorageData* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageData* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* ctx, const char* path);
    FS_Error (*const mkdir)(StorageData* ctx, const char* path);
    FS_Error (*const fs_info)(
        StorageData* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* ctx);
    FS_Error (*const unmount)(StorageData* ctx);
    FS_Error (*const format)(StorageData* ctx);
    FS_Error (*const info)(StorageData* ctx, SDInfo* info);
    const char* (*const prefix)(StorageData* ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

/* One open file or directory of a storage. */
typedef struct StorageFile StorageFile;
struct StorageFile {
    File* file;
    void* file_data;           /* the backend's per-open object, owned by the backend */
    VelaString* path;          /* full path after alias expansion, owned */
    FS_AccessMode access_mode; /* 0 for a directory */
    StorageFile* next;
};

/* Singly linked, newest first. */
typedef struct {
    StorageFile* head;
} StorageFileList;

struct StorageData {
    const FS_Api* fs_api;
    void* data; /* the backend's context */
    StorageStatus status;
    StorageFileList files;
    uint32_t timestamp; /* RTC time of the last change */
    bool read_only;
};

struct Storage {
    VelaMessageQueue* message_queue;
    VelaEventFlag* shutdown_gate; /* bit 0 set while requests are served */
    StorageData storage[ST_MAX];
    VelaPubSub* pubsub;
    VelaString* path_aliased;
    VelaString* path_storage;
};

#define STORAGE_SHUTDOWN_GATE_OPEN (1U << 0)

/* ---- storage_data.cpp ---- */

/* "/ext" and paths below it: ST_EXT; "/bkp...": ST_BKP; anything else ST_MAX. */
StorageType storage_get_type_by_path(const char* path);
/* "ok", "not ready", ... ("unknown" outside the table). */
const char* storage_data_status_text(StorageStatus status);
void storage_data_timestamp(StorageData* storage);

/* Pushes a new entry at the head; its path is a copy. */
StorageFile* storage_file_list_push(
    StorageFileList* list, File* file, const char* path, FS_AccessMode access_mode);
/* The entry of this handle, or null. */
StorageFile* storage_file_list_find(StorageFileList* list, const File* file);
/* Removes the entry (a failed check when it is not in the list) and frees path and node. */
void storage_file_list_remove(StorageFileList* list, StorageFile* entry);
/* The backend object attached to the handle's entry (null when none). */
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

/* ---- storage_processing.cpp ---- */

typedef struct StorageMessage StorageMessage;
void storage_process_message(Storage* app, StorageMessage* message);
/* The alias expansion of path for thread_id (see the service's description). */
void storage_process_alias(
    Storage* app, VelaString* path, VelaThreadId thread_id, bool create_folders);
/* Same expanded path open in this storage and not both opens exactly read-only. */
bool storage_path_already_open(VelaString* path, FS_AccessMode access_mode, StorageData* storage);

/* The fs_info request's processing for a full path (used by the mount checks). */
FS_Error storage_process_fs_info(
    Storage* app, const char* path, uint64_t* total_space, uint64_t* free_space, bool* read_only);

/* ---- storage_posix.cpp ---- */

/* Creates the (empty) descriptor table of the POSIX-style file layer; once only. */
void storage_posix_init(void);

/* ---- storage.cpp ---- */

Storage* storage_app_alloc(void);

#ifdef __cplusplus
}
#endif
