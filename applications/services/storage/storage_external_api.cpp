// The client side of the storage service: each call is one request record on the caller's
// stack, posted to the service's queue and waited for on a one-shot lock. On top: waiting out
// conflicting opens, splitting long transfers, and helpers built from several requests.
#include "storage_message.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <string.h>

#define TAG "StorageApi"
// Pointers are logged as offsets in SRAM, the same from run to run.
#define STORAGE_SRAM_BASE 0x20000000u
// Set by storage_file_close_callback and waited for in storage_open_waiting, on an event flag
// private to one open call.
#define FILE_CLOSED_FLAG (1U << 0)

// For log output only: 0x20001234 prints as 0x1234. The result is not a usable pointer.
static void* sram_offset(const void* pointer) {
    return (void*)((uintptr_t)pointer - STORAGE_SRAM_BASE);
}

static void* file_id_offset(const File* file) {
    return (void*)((uintptr_t)file->file_id - STORAGE_SRAM_BASE);
}

// The one way from a client call to the service thread: every request in this file ends up here.
// It blocks while the queue is full and then until the service has executed the command, so it
// must not run on the storage thread, which would wait for itself.
static void storage_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    vela_check(storage);
    StorageMessage message;
    // Created locked and before the message is posted, because the service may finish the request
    // before this thread starts to wait.
    message.lock = vela_api_lock_alloc_locked();
    message.command = (uint8_t)command;
    message.data = data;
    message.return_data = ret;
    vela_check(
        vela_message_queue_put(storage->message_queue, &message, VelaWaitForever) == VelaStatusOk);
    // The message carries bare pointers to data and ret, which live in the caller's stack frame.
    // Waiting without a time limit keeps that frame alive until the service is done with them;
    // returning earlier would leave it writing into a dead frame. The lock is gone after this
    // call.
    vela_api_lock_wait_unlock_and_free(message.lock);
}

// Besides fetching the service, this is the check for a null handle. Some callers use it as a
// plain statement for that purpose alone.
static Storage* storage_of(File* file) {
    vela_check(file);
    vela_check(file->storage);
    return file->storage;
}

// For commands whose only argument is the handle. The result is preset to false, so it reads as a
// failure unless the service sets it.
static bool file_request_bool(File* file, StorageCommand command) {
    SAData data;
    data.file.file = file;
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage_of(file), command, &data, &ret);
    return ret.bool_value;
}

// Zero is both the preset and a valid size or position, so a caller that gets 0 needs
// storage_file_get_error to tell the two apart.
static uint64_t file_request_u64(File* file, StorageCommand command) {
    SAData data;
    data.file.file = file;
    SAReturn ret;
    ret.uint64_value = 0;
    storage_request(storage_of(file), command, &data, &ret);
    return ret.uint64_value;
}

/* ---- handles ---- */

File* storage_file_alloc(Storage* storage) {
    vela_check(storage);
    File* file = (File*)malloc(sizeof(File));
    // Marks the handle as having nothing to release, so storage_file_free sends no close request
    // for a handle that was not opened.
    file->type = FileTypeClosed;
    file->storage = storage;
    vela_log_print_format(VelaLogLevelTrace, TAG, "File/Dir %p alloc", sram_offset(file));
    return file;
}

void storage_file_free(File* file) {
    vela_check(file);
    // The type picks the close command, as files and directories have separate ones. Either close
    // is a blocking request, so freeing an open handle waits for the service too.
    if (file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if (file->type != FileTypeClosed) {
        storage_file_close(file);
    }
    vela_log_print_format(VelaLogLevelTrace, TAG, "File/Dir %p free", sram_offset(file));
    free(file);
}

// Answered from the handle without a request. It is also true after a refused open, so success has
// to be taken from the return value of the open call.
bool storage_file_is_open(File* file) {
    vela_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vela_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    vela_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

/* ---- opening, with conflicts waited out ---- */

static bool storage_file_open_internal(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // stays an open file even when the open fails, so that a close releases the entry
    file->type = FileTypeOpenFile;
    SAData data;
    data.fopen.file = file;
    data.fopen.path = path;
    data.fopen.access_mode = access_mode;
    data.fopen.open_mode = open_mode;
    // The service runs the request on its own thread, so the caller's id travels along to resolve
    // "/data" and "/assets" for the calling application.
    data.fopen.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage_of(file), StorageCommandFileOpen, &data, &ret);
    return ret.bool_value;
}

static bool storage_dir_open_internal(File* file, const char* path) {
    // Set before the request and kept on failure, as for files, so that storage_file_free later
    // sends the directory close and not the file close.
    file->type = FileTypeOpenDir;
    SAData data;
    data.dopen.file = file;
    data.dopen.path = path;
    data.dopen.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage_of(file), StorageCommandDirOpen, &data, &ret);
    return ret.bool_value;
}

// Runs on the storage thread, which publishes the event, so it may only set the flag: a storage
// request from here would deadlock. It does not know which path was closed, so the woken opener
// has to try again to find out.
static void storage_file_close_callback(const void* message, void* context) {
    vela_check(context);
    const StorageEvent* event = (const StorageEvent*)message;
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vela_event_flag_set((VelaEventFlag*)context, FILE_CLOSED_FLAG);
    }
}

// Subscribed before the first attempt, so that a close between a refusal and the wait is kept.
static bool storage_open_waiting(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode, bool dir) {
    Storage* storage = storage_of(file);
    VelaEventFlag* closed = vela_event_flag_alloc();
    VelaPubSubSubscription* subscription =
        vela_pubsub_subscribe(storage->pubsub, storage_file_close_callback, closed);
    bool result;
    for (;;) {
        result = dir ? storage_dir_open_internal(file, path)
                     : storage_file_open_internal(file, path, access_mode, open_mode);
        // Only a conflict is worth waiting for. Another error, such as FSE_NOT_EXIST, would not go
        // away with a close and is returned at once.
        if (result || file->error_id != FSE_ALREADY_OPEN)
            break;
        // The wait consumes the bit, so the next round sleeps until a further close. A close of an
        // unrelated file, or one that came before the refusal, costs one extra attempt and nothing
        // more.
        vela_event_flag_wait(closed, FILE_CLOSED_FLAG, VelaFlagWaitAny, VelaWaitForever);
    }
    // Unsubscribe first: the callback must not find the flag already freed when another close is
    // published.
    vela_pubsub_unsubscribe(storage->pubsub, subscription);
    vela_event_flag_free(closed);
    return result;
}

bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Checked up front because storage_file_open_internal writes file->type before it reaches its
    // own check.
    storage_of(file);
    vela_check(path);
    bool result;
    // The non-blocking way makes a single attempt and needs no subscription; a conflict is left in
    // the handle's error for the caller.
    if (open_mode & FSOM_NONBLOCKING) {
        result = storage_file_open_internal(file, path, access_mode, open_mode);
    } else {
        result = storage_open_waiting(file, path, access_mode, open_mode, false);
    }
    // Logged after a failed open as well, so this line in a log does not prove that the file was
    // opened.
    vela_log_print_format(
        VelaLogLevelTrace,
        TAG,
        "File %p - %p open (%s)",
        sram_offset(file),
        file_id_offset(file),
        path);
    return result;
}

// The service announces the close on its hub, which wakes the threads sleeping in
// storage_open_waiting. The handle itself stays allocated and still has to be freed.
bool storage_file_close(File* file) {
    bool result = file_request_bool(file, StorageCommandFileClose);
    vela_log_print_format(
        VelaLogLevelTrace, TAG, "File %p - %p closed", sram_offset(file), file_id_offset(file));
    return result;
}

bool storage_dir_open(File* file, const char* path) {
    storage_of(file);
    vela_check(path);
    // The two zero modes are placeholders: with dir set, storage_dir_open_internal is called,
    // which takes no modes.
    bool result = storage_open_waiting(file, path, (FS_AccessMode)0, (FS_OpenMode)0, true);
    vela_log_print_format(
        VelaLogLevelTrace,
        TAG,
        "Dir %p - %p open (%s)",
        sram_offset(file),
        file_id_offset(file),
        path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = file_request_bool(file, StorageCommandDirClose);
    vela_log_print_format(
        VelaLogLevelTrace, TAG, "Dir %p - %p closed", sram_offset(file), file_id_offset(file));
    return result;
}

/* ---- transfers, split into requests of at most 65535 bytes ---- */

static uint16_t storage_file_read_chunk(File* file, uint8_t* buff, uint16_t count) {
    SAData data;
    data.fread.file = file;
    // The service gets the caller's own buffer, which must stay valid and untouched by other
    // threads until the request returns.
    data.fread.buff = buff;
    data.fread.bytes_to_read = count;
    SAReturn ret;
    ret.uint16_value = 0;
    storage_request(storage_of(file), StorageCommandFileRead, &data, &ret);
    return ret.uint16_value;
}

static uint16_t storage_file_write_chunk(File* file, const uint8_t* buff, uint16_t count) {
    SAData data;
    data.fwrite.file = file;
    data.fwrite.buff = buff;
    data.fwrite.bytes_to_write = count;
    SAReturn ret;
    ret.uint16_value = 0;
    storage_request(storage_of(file), StorageCommandFileWrite, &data, &ret);
    return ret.uint16_value;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    // Catches a bad handle even for a count of 0, when the loop below makes no request that would
    // check it.
    storage_of(file);
    size_t total = 0;
    while (total < bytes_to_read) {
        size_t left = bytes_to_read - total;
        // Limiting the chunk first keeps the cast lossless; 65536 cast directly would become 0. A
        // read of 150000 bytes becomes requests of 65535, 65535 and 18930.
        uint16_t chunk =
            (uint16_t)(left < STORAGE_MAX_REQUEST_BYTES ? left : STORAGE_MAX_REQUEST_BYTES);
        uint16_t done = storage_file_read_chunk(file, (uint8_t*)buff + total, chunk);
        total += done;
        // The bytes are added before the error is looked at, so a partly done request still
        // counts. A short request ends the loop, otherwise it would repeat at the end of the file
        // for ever: asking 100000 bytes of a 70000-byte file gets 65535, then 4465 of 34465, and
        // returns 70000.
        if (file->error_id != FSE_OK || done < chunk)
            break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    storage_of(file);
    size_t total = 0;
    while (total < bytes_to_write) {
        size_t left = bytes_to_write - total;
        uint16_t chunk =
            (uint16_t)(left < STORAGE_MAX_REQUEST_BYTES ? left : STORAGE_MAX_REQUEST_BYTES);
        uint16_t done = storage_file_write_chunk(file, (const uint8_t*)buff + total, chunk);
        total += done;
        // Stops as in storage_file_read. Chunks already written are not undone, so the caller must
        // compare the returned count with bytes_to_write.
        if (file->error_id != FSE_OK || done < chunk)
            break;
    }
    return total;
}

/* ---- other file requests ---- */

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data;
    data.fseek.file = file;
    data.fseek.offset = offset;
    data.fseek.from_start = from_start;
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage_of(file), StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_request_u64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return file_request_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return file_request_u64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return file_request_bool(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return file_request_bool(file, StorageCommandFileEof);
}

// Both output pointers are handed on unchecked because either may be null. False means the end or
// a failure; the handle's error tells which.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data;
    data.dread.file = file;
    data.dread.fileinfo = fileinfo;
    data.dread.name = name;
    data.dread.name_length = name_length;
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage_of(file), StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_request_bool(file, StorageCommandDirRewind);
}

/* ---- paths ---- */

static FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    // Checked here so that a null path fails in the thread that passed it, not later on the
    // service thread.
    vela_check(path);
    SAData data;
    data.path.path = path;
    data.path.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    // Preset to an error and not to FSE_OK, so that a result the service does not set cannot pass
    // for success. The other requests returning FS_Error do the same.
    ret.error_value = FSE_INTERNAL;
    storage_request(storage, command, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vela_check(path);
    SAData data;
    data.cstat.path = path;
    data.cstat.fileinfo = fileinfo;
    data.cstat.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.error_value = FSE_INTERNAL;
    storage_request(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    vela_check(fs_path);
    // Receives the volume's read-only state, which the request reports but this call does not pass
    // on to its caller.
    bool read_only = false;
    SAData data;
    data.cfsinfo.fs_path = fs_path;
    data.cfsinfo.total_space = total_space;
    data.cfsinfo.free_space = free_space;
    data.cfsinfo.is_read_only = &read_only;
    data.cfsinfo.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.error_value = FSE_INTERNAL;
    storage_request(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    vela_check(path);
    // Required here, unlike the optional outputs of storage_common_fs_info, since the time is all
    // this request delivers.
    vela_check(timestamp);
    SAData data;
    data.ctimestamp.path = path;
    data.ctimestamp.timestamp = timestamp;
    data.ctimestamp.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.error_value = FSE_INTERNAL;
    storage_request(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VelaString* path) {
    vela_check(path);
    SAData data;
    // Input and output in one: the service rewrites the caller's string, so no other thread may
    // use it during the call. ret stays unset and unread, and the caller learns nothing about a
    // failure.
    data.cresolvepath.path = path;
    data.cresolvepath.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    storage_request(storage, StorageCommandCommonResolvePath, &data, &ret);
}

bool storage_common_equivalent_path(
    Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    vela_check(path1);
    vela_check(path2);
    SAData data;
    data.cequivpath.path1 = path1;
    data.cequivpath.path2 = path2;
    data.cequivpath.check_subdir = check_subdir;
    // Needed because either path may begin with an alias that depends on the calling application.
    data.cequivpath.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    // The order matters: info is only read once the stat has succeeded. Every error counts as
    // "does not exist", including a storage that is not ready.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    // Accepting FSE_EXIST is what lets storage_simply_mkpath walk over parents that are already
    // there.
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    vela_check(path);
    // When only the last directory is missing, or none is, this single request does it and the
    // walk below is skipped.
    if (storage_simply_mkdir(storage, path))
        return true;
    VelaString* part = vela_string_alloc();
    size_t length = strlen(path);
    bool result = true;
    // Creates each prefix in turn, starting at 1 to pass the leading slash. "/ext/a/b" gives
    // "/ext" (end 4), "/ext/a" (end 6) and "/ext/a/b" (end 8); then position is 9, beyond the
    // length of 8. The first step names the volume itself, so mkdir must answer FSE_OK or
    // FSE_EXIST for it.
    for (size_t position = 1; position <= length;) {
        const char* slash = strchr(path + position, '/');
        size_t end = slash ? (size_t)(slash - path) : length;
        vela_string_set_strn(part, path, end);
        if (!storage_simply_mkdir(storage, vela_string_get_cstr(part))) {
            // Later prefixes would lack their parent, so the walk stops; directories created so
            // far remain.
            result = false;
            break;
        }
        position = end + 1;
    }
    vela_string_free(part);
    return result;
}

void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    VelaString* nextfilename,
    uint8_t max_len) {
    vela_check(dirname && filename && fileextension && nextfilename);
    VelaString* candidate = vela_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t n = 0;
    // Each candidate costs one request. Any answer other than FSE_OK ends the search, so an
    // unready storage cannot keep it running. With log.txt and log1.txt present, "log" and ".txt"
    // end at n = 2. The name is only probed, not created, so another thread may still take it.
    while (storage_common_stat(storage, vela_string_get_cstr(candidate), NULL) == FSE_OK) {
        n++;
        vela_string_printf(candidate, "%s/%s%d%s", dirname, filename, n, fileextension);
    }
    // max_len is compared with the length of filename alone, without the digits: for "log" and n =
    // 2, a max_len of 4 gives "log2" and 3 gives plain "log".
    if (n > 0 && max_len > strlen(filename)) {
        vela_string_printf(nextfilename, "%s%d", filename, n);
    } else {
        vela_string_printf(nextfilename, "%s", filename);
    }
    vela_string_free(candidate);
}

/* ---- service ---- */

VelaPubSub* storage_get_pubsub(Storage* storage) {
    vela_check(storage);
    return storage->pubsub;
}

// The command has no arguments and no result, so data and ret are passed unset. The power callback
// calls this on the publishing thread, which is thus held up until the open files are synced.
void storage_common_shutdown(Storage* storage) {
    SAData data;
    SAReturn ret;
    storage_request(storage, StorageCommandCommonShutdown, &data, &ret);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

/* ---- card ---- */

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vela_check(path);
    // Mandatory: the service fills the caller's structure before this returns, and its content
    // counts only with FSE_OK.
    vela_check(info);
    SAData data;
    data.sdinfo.path = path;
    data.sdinfo.info = info;
    data.sdinfo.thread_id = vela_thread_get_current_id();
    SAReturn ret;
    ret.error_value = FSE_INTERNAL;
    storage_request(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_partitions(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

// Takes no path and no thread id, since the command concerns the backup volume alone and there is
// no alias to resolve.
bool storage_backup_set_read_only(Storage* storage, bool readonly) {
    SAData data;
    data.readonly.readonly = readonly;
    SAReturn ret;
    ret.bool_value = false;
    storage_request(storage, StorageCommandBackupReadOnly, &data, &ret);
    return ret.bool_value;
}
