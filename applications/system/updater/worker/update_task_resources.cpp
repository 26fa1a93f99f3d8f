// The resources stages: the files and folders of the previous "/ext/Manifest" removed (files in
// file order, folders walking the manifest backwards so nested ones go first), then the package's
// tar archive unpacked onto "/ext". Entry names that would leave "/ext" are refused.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <microtar.h>
#include <path.h>
#include <resource_manifest_reader.h>
#include <stdlib.h>
#include <storage.h>
#include <string.h>
#include <update_config.h>

#define TAG "UpdExecTask"

namespace {

constexpr const char* kExt = "/ext";
constexpr const char* kOldManifest = "/ext/Manifest";
constexpr size_t kCopyChunk = 4096;

void remove_logged(UpdateExecutorTask* task, const char* path) {
    const FS_Error e = storage_common_remove(task->storage, path);
    if (e != FSE_OK && e != FSE_EXIST)
        vela_log_print_format(
            VelaLogLevelError, TAG, "%s remove failed, cause %s", path, storage_error_get_desc(e));
}

int tar_read(mtar_t* tar, void* data, unsigned size) {
    const size_t n = storage_file_read(static_cast<File*>(tar->stream), data, size);
    return n == size ? static_cast<int>(n) : MTAR_EREADFAIL;
}

int tar_seek(mtar_t* tar, unsigned pos) {
    return storage_file_seek(static_cast<File*>(tar->stream), pos, true) ? MTAR_ESUCCESS
                                                                         : MTAR_ESEEKFAIL;
}

int tar_close(mtar_t*) {
    return MTAR_ESUCCESS;
}

// A name that stays inside the target folder: relative, no "." or ".." component.
bool safe_name(const char* name) {
    if (!*name || *name == '/')
        return false;
    const char* p = name;
    while (*p) {
        const char* end = strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        p += len;
        while (*p == '/')
            ++p;
    }
    return true;
}

struct TarUnpackProgress {
    UpdateExecutorTask* update_task;
    mtar_t* archive;
    uint64_t size;
};

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    auto* p = static_cast<TarUnpackProgress*>(context);
    const uint64_t pos = p->archive->pos;
    update_task_file_progress(static_cast<uint8_t>(pos * 100u / (p->size + 1u)), p->update_task);
    return true;
}

bool unpack(UpdateExecutorTask* task, File* archive_file, mtar_t* tar) {
    TarUnpackProgress progress = {task, tar, storage_file_size(archive_file)};
    mtar_header_t* h = &tar->header;
    VelaString* path = vela_string_alloc();
    File* out = storage_file_alloc(task->storage);
    uint8_t* chunk = static_cast<uint8_t*>(malloc(kCopyChunk));
    bool ok = true;
    int err;
    while ((err = mtar_read_header(tar, h)) == MTAR_ESUCCESS) {
        const bool dir = h->type == MTAR_TDIR;
        if (!dir && h->type != MTAR_TREG) {
            mtar_next(tar);
            continue;
        }
        if (!safe_name(h->name)) {
            vela_log_print_format(VelaLogLevelError, TAG, "Archive entry '%s' refused", h->name);
            ok = false;
            break;
        }
        update_task_resource_unpack_cb(h->name, dir, &progress);
        path_concat(kExt, h->name, path);
        if (dir) {
            if (!storage_simply_mkpath(task->storage, vela_string_get_cstr(path))) {
                ok = false;
                break;
            }
        } else {
            if (!storage_file_open(
                    out, vela_string_get_cstr(path), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
                ok = false;
                break;
            }
            unsigned left = h->size;
            while (ok && left) {
                const unsigned n = left < kCopyChunk ? left : kCopyChunk;
                ok = mtar_read_data(tar, chunk, n) == static_cast<int>(n) &&
                     storage_file_write(out, chunk, n) == n;
                left -= n;
            }
            ok = storage_file_close(out) && ok;
            if (!ok)
                break;
        }
        if (mtar_next(tar) != MTAR_ESUCCESS) {
            ok = false;
            break;
        }
    }
    if (ok && err != MTAR_ENULLRECORD) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "Archive read failed: %s", mtar_strerror(err));
        ok = false;
    }
    if (!ok)
        vela_log_print_format(
            VelaLogLevelError, TAG, "Unpacking failed at '%s'", vela_string_get_cstr(path));
    free(chunk);
    if (storage_file_is_open(out))
        storage_file_close(out);
    storage_file_free(out);
    vela_string_free(path);
    return ok;
}

} // namespace

void update_task_cleanup_resources(UpdateExecutorTask* task) {
    vela_check(task);
    vela_log_print_format(VelaLogLevelDebug, TAG, "Cleaning up old manifest");
    ResourceManifestReader* r = resource_manifest_reader_alloc(task->storage);
    if (!resource_manifest_reader_open(r, kOldManifest)) {
        vela_log_print_format(VelaLogLevelWarn, TAG, "No existing manifest");
        resource_manifest_reader_free(r);
        return;
    }
    uint32_t dirs = 1, files = 1;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(r));) {
        dirs += e->type == ResourceManifestEntryTypeDirectory;
        files += e->type == ResourceManifestEntryTypeFile;
    }
    resource_manifest_rewind(r);
    VelaString* path = vela_string_alloc();
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(r));) {
        if (e->type != ResourceManifestEntryTypeFile)
            continue;
        update_task_file_progress(static_cast<uint8_t>(done * 100u / files), task);
        path_concat(kExt, vela_string_get_cstr(e->name), path);
        vela_log_print_format(VelaLogLevelDebug, TAG, "Removing %s", vela_string_get_cstr(path));
        remove_logged(task, vela_string_get_cstr(path));
        ++done;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
    resource_manifest_reader_to_end(r);
    done = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_previous(r));) {
        if (e->type != ResourceManifestEntryTypeDirectory)
            continue;
        update_task_file_progress(static_cast<uint8_t>(done * 100u / dirs), task);
        path_concat(kExt, vela_string_get_cstr(e->name), path);
        vela_log_print_format(
            VelaLogLevelDebug, TAG, "Removing folder %s", vela_string_get_cstr(path));
        remove_logged(task, vela_string_get_cstr(path));
        ++done;
    }
    vela_string_free(path);
    resource_manifest_reader_free(r);
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    vela_check(task);
    if (!(task->state.groups & UpdateExecutorTaskStageGroupResources))
        return true;
    UpdateManifest* m = update_config_get_manifest(task->config);
    File* archive = storage_file_alloc(task->storage);
    if (!storage_file_open(
            archive, vela_string_get_cstr(m->updater_resources), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(archive);
        return false;
    }
    // The tar state holds a record and a long-name buffer: too big for the worker's stack.
    mtar_t* tar = static_cast<mtar_t*>(malloc(sizeof(mtar_t)));
    mtar_init(tar, archive, tar_read, nullptr, tar_seek, tar_close);
    update_task_cleanup_resources(task);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
    const bool ok = unpack(task, archive, tar);
    free(tar);
    storage_file_close(archive);
    storage_file_free(archive);
    return ok;
}
