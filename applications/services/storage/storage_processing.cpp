// Request execution on the storage thread: path aliases, the storage lookup, the conflict rule,
// read-only refusals, timestamps, close events and shutdown. One request at a time; the
// backend does the file-system work.
#include "storage_message.h"

#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/log.h>

#include <string.h>

// Carries out a queued request: storage_process_message picks the work by command, and most path
// requests expand the client's path into app->path_aliased, choose the volume from it, check that
// it is ready and then call the backend with a path built in app->path_storage. Requests on an
// open handle bring no path; they find their storage through the open-file lists that the opens
// fill and the close empties. Both path buffers are shared by the handlers, so a pointer into one
// lasts only until the next path is built there. Results go to return_data or into the handle, and
// releasing the message's lock is the last step.
#define TAG "StorageProcessing"

// Turns a storage type into its storage and writes *error on each way out, so callers may read it
// whether or not they got a storage. "/ext/a" gives ST_EXT and so storage[1]; a path outside both
// volumes gives ST_MAX and FSE_INVALID_NAME.
static StorageData* storage_get_data(Storage* app, StorageType type, FS_Error* error) {
    if (type >= ST_MAX) {
        *error = FSE_INVALID_NAME;
        return NULL;
    }
    StorageData* storage = &app->storage[type];
    // A single gate for all states but OK: a volume without a file system and one that was
    // unmounted both reach the client as FSE_NOT_READY.
    if (storage->status != StorageStatusOK) {
        *error = FSE_NOT_READY;
        return NULL;
    }
    *error = FSE_OK;
    return storage;
}

// The backend's view of a full path: its prefix, then the path without "/ext" or "/bkp".
static const char* cstr_storage_path(Storage* app, StorageType type, const char* full_path) {
    // Callers have already passed storage_get_data, so ST_MAX here is a programming error; the
    // test has to come before the array is indexed.
    if (type >= ST_MAX)
        vela_crash("Invalid storage type");
    StorageData* storage = &app->storage[type];
    vela_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    size_t length = strlen(full_path);
    vela_string_cat_str(app->path_storage, length > 4 ? full_path + 4 : "");
    // Points into path_storage, which the next call overwrites. An alias expansion may stat and
    // make folders through this same buffer, so the backend path has to be built after the
    // expansion, right before its use.
    return vela_string_get_cstr(app->path_storage);
}

// Points into path_aliased; setting a new path there ends its validity.
static const char* path_cstr(Storage* app) {
    return vela_string_get_cstr(app->path_aliased);
}

// Meaningful only after storage_set_path, since the type is read from the expanded text: an alias
// by itself does not yet name its volume.
static StorageType path_type(Storage* app) {
    return storage_get_type_by_path(path_cstr(app));
}

// Copies the client's path and expands the copy in place, so the client's string stays as it was.
// create asks for the app's data folder to be made when it is missing; opens and mkdir pass true,
// lookups and removal pass false.
static void storage_set_path(Storage* app, const char* path, VelaThreadId thread_id, bool create) {
    vela_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create);
}

// The storage whose open-file list holds the handle, or null.
static StorageData* storage_of_file(Storage* app, const File* file) {
    // Searches by the handle itself, not by file_id. A handle that was never opened, or is already
    // closed, is in neither list and gives null, which callers report as FSE_INVALID_PARAMETER.
    for (size_t i = 0; i < ST_MAX; i++) {
        if (storage_file_list_find(&app->storage[i].files, file))
            return &app->storage[i];
    }
    return NULL;
}

// A path may have several entries, so the search goes on past a harmless one. An open for reading
// passes beside another for reading, but read-write beside read conflicts. Directories use mode 0,
// which is never equal to FSAM_READ, so they conflict with any entry of the same path.
bool storage_path_already_open(VelaString* path, FS_AccessMode access_mode, StorageData* storage) {
    for (StorageFile* entry = storage->files.head; entry; entry = entry->next) {
        if (vela_string_cmp(entry->path, path) != 0)
            continue;
        // Equality, not a bit test: a read-write mode contains the read bit too, yet must still
        // conflict.
        if (entry->access_mode == FSAM_READ && access_mode == FSAM_READ)
            continue;
        return true;
    }
    return false;
}

/* ---- common operations on a full path (also used by the alias's folder creation) ---- */

static FS_Error storage_common_stat_full(Storage* app, const char* full, FileInfo* fileinfo) {
    FS_Error error;
    StorageType type = storage_get_type_by_path(full);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage)
        return error;
    // fileinfo may be null; the alias expansion passes null when it only wants to know whether a
    // folder exists.
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, type, full), fileinfo);
}

// Takes a finished path and does not touch path_aliased. The alias expansion relies on this, as it
// calls in here while path_aliased may be the very string it is rewriting.
static FS_Error storage_common_mkdir_full(Storage* app, const char* full) {
    FS_Error error;
    StorageType type = storage_get_type_by_path(full);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    // Renewed before the backend runs, so a mkdir that fails there still moves the timestamp,
    // while one refused above does not.
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, type, full));
}

void storage_process_alias(
    Storage* app, VelaString* path, VelaThreadId thread_id, bool create_folders) {
    // The app id is that of the requesting thread, not of the storage thread that runs this code;
    // hence the thread_id carried in the requests. A thread without an id shares the "system"
    // folder.
    const char* appid = vela_thread_get_appid(thread_id);
    if (!appid)
        appid = "system";
    if (vela_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        VelaString* folder = vela_string_alloc_printf("/ext/apps_data/%s", appid);
        // First the alias is cut off, then the folder is put in front of what remains. For app id
        // "demo", the data alias followed by "/cfg.txt" becomes "/ext/apps_data/demo/cfg.txt"; the
        // bare alias becomes the folder itself.
        vela_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), "");
        vela_string_replace_at(path, 0, 0, vela_string_get_cstr(folder));
        // The stat spares the two mkdir calls once the folder exists. The parent comes first
        // because the backend makes one level at a time; on a card that has "apps_data" already,
        // that first call fails and the second still succeeds.
        if (create_folders &&
            storage_common_stat_full(app, vela_string_get_cstr(folder), NULL) != FSE_OK) {
            // results ignored: a later request reports what is wrong with the volume
            storage_common_mkdir_full(app, "/ext/apps_data");
            storage_common_mkdir_full(app, vela_string_get_cstr(folder));
        }
        vela_string_free(folder);
    } else if (vela_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        // Unlike the data folder, the assets folder is not created here, whatever create_folders
        // says.
        VelaString* folder = vela_string_alloc_printf("/ext/apps_assets/%s", appid);
        vela_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), "");
        vela_string_replace_at(path, 0, 0, vela_string_get_cstr(folder));
        vela_string_free(folder);
    }
}

/* ---- files and directories ---- */

static bool storage_process_file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    // The data folder is made even for an open that only reads, so a first access by a new app
    // fails for the missing file and not for a missing folder.
    storage_set_path(app, data->path, data->thread_id, true);
    FS_Error error;
    StorageType type = path_type(app);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage) {
        file->error_id = error;
        return false;
    }
    // Has to run before the push below, or the new entry would be found as a conflict with itself.
    if (storage_path_already_open(app->path_aliased, data->access_mode, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    // Read access skips both steps, so files on a read-only storage can still be opened for
    // reading and leave its timestamp alone.
    if (data->access_mode & FSAM_WRITE) {
        if (storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        storage_data_timestamp(storage);
    }
    // The entry must exist before the backend's open, because the backend hangs its own object on
    // it. It stays in the list when that open fails too, and then goes away with the close request
    // for the same handle.
    StorageFile* entry =
        storage_file_list_push(&storage->files, file, path_cstr(app), data->access_mode);
    file->file_id = (uint32_t)(uintptr_t)entry;
    const char* backend_path = cstr_storage_path(app, type, path_cstr(app));
    // The mask passes on the low five bits of the open mode; higher bits do not reach the backend.
    return storage->fs_api->file.open(
        storage, file, backend_path, data->access_mode, (FS_OpenMode)(data->open_mode & 0x1F));
}

// Follows the file open, but without the read-only refusal and the timestamp, since listing a
// directory changes nothing on the volume.
static bool storage_process_dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    storage_set_path(app, data->path, data->thread_id, true);
    FS_Error error;
    StorageType type = path_type(app);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage) {
        file->error_id = error;
        return false;
    }
    // Mode 0 makes any entry for this path a conflict, so a directory can be open through one
    // handle at a time.
    if (storage_path_already_open(app->path_aliased, (FS_AccessMode)0, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    StorageFile* entry =
        storage_file_list_push(&storage->files, file, path_cstr(app), (FS_AccessMode)0);
    file->file_id = (uint32_t)(uintptr_t)entry;
    return storage->fs_api->dir.open(storage, file, cstr_storage_path(app, type, path_cstr(app)));
}

// Serves both close commands: the handle's type, not the command, selects the backend function and
// the event.
static bool storage_process_close(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    if (!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool result;
    StorageEvent event;
    if (file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else if (file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    // Must follow the backend's close, which reaches its object through this entry; removed
    // earlier, the backend's check for that object would fail. The lookup cannot miss, as
    // storage_of_file has just found the handle in this list.
    storage_file_list_remove(&storage->files, storage_file_list_find(&storage->files, file));
    // Sent whatever the backend's close returned, because the entry is gone in either case;
    // listeners thus learn that the path is free again.
    vela_pubsub_publish(app->pubsub, &event);
    file->type = FileTypeClosed;
    return result;
}

// The storage of a handle for reading operations; null (with the handle's error) when none.
static StorageData* storage_for_read(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    if (!storage)
        file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

// The same for modifying operations: refused on a read-only storage; renews the timestamp.
static StorageData* storage_for_write(Storage* app, File* file) {
    StorageData* storage = storage_for_read(app, file);
    if (!storage)
        return NULL;
    // Asked again for each modifying request and not just at the open, because
    // StorageCommandBackupReadOnly can set the flag while a file is open for writing.
    if (storage->read_only) {
        file->error_id = FSE_DENIED;
        return NULL;
    }
    storage_data_timestamp(storage);
    return storage;
}

/* ---- common ---- */

static FS_Error storage_process_common_remove(Storage* app, SADataPath* data) {
    storage_set_path(app, data->path, data->thread_id, false);
    FS_Error error;
    StorageType type = path_type(app);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage)
        return error;
    // Mode 0 makes even a file open for reading block its removal. This test precedes the
    // read-only one, so an open path on a read-only storage reports FSE_ALREADY_OPEN.
    if (storage_path_already_open(app->path_aliased, (FS_AccessMode)0, storage))
        return FSE_ALREADY_OPEN;
    if (storage->read_only)
        return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr_storage_path(app, type, path_cstr(app)));
}

static FS_Error storage_process_common_fs_info(Storage* app, SADataCFSInfo* data) {
    storage_set_path(app, data->fs_path, data->thread_id, false);
    FS_Error error;
    StorageType type = path_type(app);
    StorageData* storage = storage_get_data(app, type, &error);
    if (!storage)
        return error;
    // Optional, and written before the backend is asked, so the caller has the flag even if the
    // space query fails. With the volume not ready it stays unwritten.
    if (data->is_read_only)
        *data->is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(
        storage, cstr_storage_path(app, type, path_cstr(app)), data->total_space, data->free_space);
}

FS_Error storage_process_fs_info(
    Storage* app, const char* path, uint64_t* total_space, uint64_t* free_space, bool* read_only) {
    // Runs directly, without a message or a lock, and therefore belongs on the storage thread; the
    // current thread's id serves for the alias expansion.
    SADataCFSInfo data = {path, total_space, free_space, read_only, vela_thread_get_current_id()};
    FS_Error error = storage_process_common_fs_info(app, &data);
    // The buffers are cleared here as well, because the clearing at the end of
    // storage_process_message does not cover a direct call.
    vela_string_set_str(app->path_aliased, "");
    vela_string_set_str(app->path_storage, "");
    return error;
}

static FS_Error storage_process_common_timestamp(Storage* app, SADataCTimestamp* data) {
    storage_set_path(app, data->path, data->thread_id, false);
    FS_Error error;
    // This is the service's own record of changes, read without calling the backend. *timestamp is
    // written only on success.
    StorageData* storage = storage_get_data(app, path_type(app), &error);
    if (!storage)
        return error;
    *data->timestamp = storage->timestamp;
    return FSE_OK;
}

// Uses two strings of its own, as the shared path_aliased can hold just one path.
static bool storage_process_equivalent_path(Storage* app, SADataCEquivPath* data) {
    VelaString* path1 = vela_string_alloc_set_str(data->path1);
    VelaString* path2 = vela_string_alloc_set_str(data->path2);
    VelaString* paths[2] = {path1, path2};
    for (size_t i = 0; i < 2; i++) {
        // Makes "/ext/a/" and "/ext/a" equal. The path "/" shrinks to an empty string, which
        // belongs to no volume, and the answer is then false.
        while (!vela_string_empty(paths[i]) && vela_string_end_with_str(paths[i], "/"))
            vela_string_left(paths[i], vela_string_size(paths[i]) - 1);
        storage_process_alias(app, paths[i], data->thread_id, false);
    }
    // Asks whether path2 is path1 or lies below it, by cutting path2 to path1's length. "/ext/a"
    // against "/ext/a/b" compares "/ext/a/" with "/ext/a/" and is true. The added slash keeps
    // "/ext/ab" out: cut to seven characters it is "/ext/ab", not "/ext/a/".
    if (data->check_subdir) {
        vela_string_push_back(path1, '/');
        vela_string_push_back(path2, '/');
        vela_string_left(path2, vela_string_size(path1));
    }
    bool result = false;
    StorageType type1 = storage_get_type_by_path(vela_string_get_cstr(path1));
    StorageType type2 = storage_get_type_by_path(vela_string_get_cstr(path2));
    FS_Error error;
    // Paths on different volumes are never equivalent, and a volume that is not ready gives false
    // too; the error code itself is dropped.
    StorageData* storage = type1 == type2 ? storage_get_data(app, type1, &error) : NULL;
    if (storage) {
        result = storage->fs_api->common.equivalent_path(
            vela_string_get_cstr(path1), vela_string_get_cstr(path2));
    }
    vela_string_free(path1);
    vela_string_free(path2);
    return result;
}

/* ---- card ---- */

enum StorageCardOp { StorageCardFormat, StorageCardMount, StorageCardUnmount };

// All three operations pass the same gate, so even a mount request needs the volume's status to be
// OK on entry. The backend updates the status itself.
static FS_Error storage_process_card(Storage* app, SADataPath* data, enum StorageCardOp op) {
    storage_set_path(app, data->path, data->thread_id, false);
    FS_Error error;
    StorageData* storage = storage_get_data(app, path_type(app), &error);
    if (!storage)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    if (op == StorageCardFormat) {
        error = storage->fs_api->storage.format(storage);
    } else if (op == StorageCardMount) {
        error = storage->fs_api->storage.mount(storage);
    } else {
        error = storage->fs_api->storage.unmount(storage);
    }
    // Renewed after the operation and also when it failed, since a failed format may have changed
    // the volume.
    storage_data_timestamp(storage);
    return error;
}

static FS_Error storage_process_sd_info(Storage* app, SAInfo* data) {
    storage_set_path(app, data->path, data->thread_id, false);
    FS_Error error;
    StorageData* storage = storage_get_data(app, path_type(app), &error);
    if (!storage)
        return error;
    error = storage->fs_api->storage.info(storage, data->info);
    storage_data_timestamp(storage);
    return error;
}

static FS_Error storage_process_make_partitions(Storage* app, SADataPath* data) {
    storage_set_path(app, data->path, data->thread_id, false);
    // "/" belongs to neither volume, so storage_get_data cannot be used, and the status of the
    // volumes plays no part: the request also works while they are not mounted.
    if (vela_string_cmp_str(app->path_aliased, "/") != 0)
        return FSE_INVALID_NAME;
    // Both flags count, because the new partition table replaces both volumes at once.
    if (app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only)
        return FSE_DENIED;
    FS_Error error = storage_ext_mk_partititons();
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

// Writes out what open files still hold in memory, then closes the gate. The files stay open and
// their entries stay listed. Directories, with mode 0, fail the write-bit test and are skipped.
static void storage_process_shutdown(Storage* app) {
    for (size_t i = 0; i < ST_MAX; i++) {
        StorageData* storage = &app->storage[i];
        if (storage->read_only)
            continue;
        for (StorageFile* entry = storage->files.head; entry; entry = entry->next) {
            if (entry->access_mode & FSAM_WRITE)
                storage->fs_api->file.sync(storage, entry->file);
        }
    }
    vela_event_flag_clear(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Storage shutdown done");
}

void storage_process_message(Storage* app, StorageMessage* message) {
    // The command decides which member of data is read and which of ret is written, so a new
    // command needs a client that fills and reads the same ones.
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage;

    switch (message->command) {
    case StorageCommandFileOpen:
        ret->bool_value = storage_process_file_open(app, &data->fopen);
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        ret->bool_value = storage_process_close(app, data->file.file);
        break;
    case StorageCommandFileRead:
        storage = storage_for_read(app, data->fread.file);
        // The count goes back in 16 bits, so it is exact for reads of up to 65535 bytes. A count
        // of 0 can mean the end of the file or an error; the handle's error_id tells them apart.
        ret->uint16_value =
            storage ? (uint16_t)storage->fs_api->file.read(
                          storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read)
                    : 0;
        break;
    case StorageCommandFileWrite:
        storage = storage_for_write(app, data->fwrite.file);
        // Same 16-bit limit as for reads. A write refused for a read-only storage returns 0 with
        // FSE_DENIED in the handle.
        ret->uint16_value =
            storage
                ? (uint16_t)storage->fs_api->file.write(
                      storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write)
                : 0;
        break;
    case StorageCommandFileSeek:
        storage = storage_for_read(app, data->fseek.file);
        // The && keeps the backend from being called without a storage; the handle already carries
        // the error then.
        ret->bool_value =
            storage && storage->fs_api->file.seek(
                           storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        break;
    case StorageCommandFileTell:
        storage = storage_for_read(app, data->file.file);
        ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
        break;
    case StorageCommandFileTruncate:
        storage = storage_for_write(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.truncate(storage, data->file.file);
        break;
    case StorageCommandFileSize:
        storage = storage_for_read(app, data->file.file);
        ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
        break;
    case StorageCommandFileSync:
        // Counts as a modifying request: it is refused on a read-only storage and renews the
        // timestamp.
        storage = storage_for_write(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.sync(storage, data->file.file);
        break;
    case StorageCommandFileEof:
        storage = storage_for_read(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.eof(storage, data->file.file);
        break;
    case StorageCommandDirOpen:
        ret->bool_value = storage_process_dir_open(app, &data->dopen);
        break;
    case StorageCommandDirRead:
        storage = storage_for_read(app, data->dread.file);
        ret->bool_value = storage && storage->fs_api->dir.read(
                                         storage,
                                         data->dread.file,
                                         data->dread.fileinfo,
                                         data->dread.name,
                                         data->dread.name_length);
        break;
    case StorageCommandDirRewind:
        storage = storage_for_read(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->dir.rewind(storage, data->file.file);
        break;
    case StorageCommandCommonTimestamp:
        ret->error_value = storage_process_common_timestamp(app, &data->ctimestamp);
        break;
    case StorageCommandCommonStat:
        storage_set_path(app, data->cstat.path, data->cstat.thread_id, false);
        ret->error_value = storage_common_stat_full(app, path_cstr(app), data->cstat.fileinfo);
        break;
    case StorageCommandCommonRemove:
        ret->error_value = storage_process_common_remove(app, &data->path);
        break;
    case StorageCommandCommonMkDir:
        // Creating the app's folder first lets the first mkdir below it succeed. If the path is
        // the app's data folder itself, the expansion has just made it and the answer is
        // FSE_EXIST.
        storage_set_path(app, data->path.path, data->path.thread_id, true);
        ret->error_value = storage_common_mkdir_full(app, path_cstr(app));
        break;
    case StorageCommandCommonFSInfo:
        ret->error_value = storage_process_common_fs_info(app, &data->cfsinfo);
        break;
    case StorageCommandSDFormat:
        ret->error_value = storage_process_card(app, &data->path, StorageCardFormat);
        break;
    case StorageCommandSDMakePartitions:
        ret->error_value = storage_process_make_partitions(app, &data->path);
        break;
    case StorageCommandSDUnmount:
        ret->error_value = storage_process_card(app, &data->path, StorageCardUnmount);
        break;
    case StorageCommandSDInfo:
        ret->error_value = storage_process_sd_info(app, &data->sdinfo);
        break;
    case StorageCommandSDStatus: {
        storage_set_path(app, data->path.path, data->path.thread_id, false);
        FS_Error error;
        // Only the error is wanted; the returned storage is ignored. This works because *error is
        // set on success too.
        storage_get_data(app, path_type(app), &error);
        ret->error_value = error;
        break;
    }
    case StorageCommandCommonResolvePath:
        // Expands the client's own string in place, and that string is the result, so nothing goes
        // into ret.
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandSDMount:
        ret->error_value = storage_process_card(app, &data->path, StorageCardMount);
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = storage_process_equivalent_path(app, &data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Takes effect from the next request on, also for files that are already open.
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        ret->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    }

    // emptied, keeping their reserve
    vela_string_set_str(app->path_aliased, "");
    vela_string_set_str(app->path_storage, "");
    // Must stay last: it lets the waiting client go on, and from then on the message, its data and
    // its return value may no longer be touched here.
    vela_api_lock_unlock(message->lock);
}
