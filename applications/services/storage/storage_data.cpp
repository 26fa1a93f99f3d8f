// Storage bookkeeping on the storage thread: which storage a path names, status and error texts,
// timestamps and the open-file lists.
#include "storage_i.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <vela_hal_rtc.h>

#include <string.h>

// Both prefixes are four characters long, so the character at index 4 decides first whether a
// whole path component matched: "/ext/a" has a slash there and gives ST_EXT, "/extra" has an 'r'
// and gives ST_MAX. The aliases "/data" and "/assets" also end in ST_MAX, so they have to be
// expanded before this is asked. The comparison is case-sensitive.
StorageType storage_get_type_by_path(const char* path) {
    // "/ext" alone or followed by '/'; "/extra" names neither storage (strncmp: "/" is short)
    if (strlen(path) > 4 && path[4] != '/')
        return ST_MAX;
    if (strncmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0)
        return ST_EXT;
    if (strncmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0)
        return ST_BKP;
    return ST_MAX;
}

const char* storage_data_status_text(StorageStatus status) {
    switch (status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

// The texts are string literals: callers may keep the pointer and must not free it.
const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch (error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    }
    return "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    vela_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = (uint32_t)vela_hal_rtc_get_timestamp();
}

// New entries go to the head, with file_data null until storage_set_storage_file_data fills it.
// Nothing looks for an existing entry of the same File; with two, storage_file_list_find would
// return the newer one.
StorageFile* storage_file_list_push(
    StorageFileList* list, File* file, const char* path, FS_AccessMode access_mode) {
    StorageFile* entry = (StorageFile*)malloc(sizeof(StorageFile));
    entry->file = file;
    entry->file_data = NULL;
    entry->path = vela_string_alloc_set_str(path);
    entry->access_mode = access_mode;
    entry->next = list->head;
    list->head = entry;
    return entry;
}

// Matches the handle's address, not the path. Null means the handle has no entry, which the two
// file_data accessors below turn into a failed check.
StorageFile* storage_file_list_find(StorageFileList* list, const File* file) {
    for (StorageFile* entry = list->head; entry; entry = entry->next) {
        if (entry->file == file)
            return entry;
    }
    return NULL;
}

// Frees the entry and its path string but not file_data, so whatever that points to must be
// released beforehand.
void storage_file_list_remove(StorageFileList* list, StorageFile* entry) {
    StorageFile** link = &list->head;
    while (*link && *link != entry)
        link = &(*link)->next;
    // The walk stops at the link holding the entry or at the end of the list; an entry of another
    // list fails here, before anything is unlinked or freed.
    vela_check(*link == entry);
    *link = entry->next;
    vela_string_free(entry->path);
    free(entry);
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_list_find(&storage->files, file);
    vela_check(entry);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_list_find(&storage->files, file);
    vela_check(entry);
    entry->file_data = file_data;
}
