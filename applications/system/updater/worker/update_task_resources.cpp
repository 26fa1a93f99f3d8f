// The resources stages: the files and folders of the previous "/ext/Manifest" removed (files in
// file order, folders walking the manifest backwards so nested ones go first), then the package's
// tar archive unpacked onto "/ext" by the toolbox's tar extraction (which skips entries whose
// names would leave "/ext"), and every file the new "Manifest" lists checked for its size and MD5
// as they were written: neither plain tar nor heatshrink carries a check of its own.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <path.h>
#include <resource_manifest_reader.h>
#include <resource_written_files.h>
#include <storage.h>
#include <tar_archive.h>
#include <update_config.h>

// Replaces the resources on the card with those of the update package. The new archive is opened
// first, then the entries listed in the old manifest are removed, and finally the archive is
// unpacked over what remains. Removal errors are only logged, so the result depends on opening and
// unpacking the archive. Both halves report percentages through the task.
#define TAG "UpdExecTask"

namespace {

constexpr const char* kExt = "/ext";
constexpr const char* kOldManifest = "/ext/Manifest";

// False when the card itself failed: going on would only fail later, at the unpack, under that
// stage's name. A file already gone or a folder that keeps files of its own is passed over.
bool remove_logged(UpdateExecutorTask* task, const char* path) {
    const FS_Error e = storage_common_remove(task->storage, path);
    if (e != FSE_OK && e != FSE_EXIST)
        vela_log_print_format(
            VelaLogLevelError, TAG, "%s remove failed, cause %s", path, storage_error_get_desc(e));
    return e != FSE_NOT_READY && e != FSE_INTERNAL;
}

// The manifest reader ends its walk on a failed read as at the file's end: whether the walk was
// whole shows in whether the card still answers for the manifest it read.
bool card_answers(UpdateExecutorTask* task) {
    const FS_Error e = storage_common_stat(task->storage, kOldManifest, nullptr);
    if (e != FSE_NOT_READY && e != FSE_INTERNAL)
        return true;
    vela_log_print_format(
        VelaLogLevelError, TAG, "%s unreadable, cause %s", kOldManifest, storage_error_get_desc(e));
    return false;
}

// The unpack callback has a single context pointer but needs both the task and the archive, so
// this pairs them.
struct TarUnpackProgress {
    UpdateExecutorTask* update_task;
    TarArchive* archive;
};

// Progress only: every entry is unpacked.
bool update_task_resource_unpack_cb(const char*, bool, void* context) {
    auto* p = static_cast<TarUnpackProgress*>(context);
    int32_t position = 0, size = 0;
    if (tar_archive_get_read_progress(p->archive, &position, &size))
        update_task_file_progress(
            static_cast<uint8_t>(int64_t(position) * 100 / (int64_t(size) + 1)), p->update_task);
    return true;
}

void note_written(const char* name, uint32_t size, const uint8_t md5[16], void* files) {
    resource_written_files_add(static_cast<ResourceWrittenFiles*>(files), name, size, md5);
}

// The archive's own "Manifest" (now "/ext/Manifest") against what was written. Without one there
// is nothing to check against, and the old manifest must not stand in for it.
bool check_unpacked(UpdateExecutorTask* task, ResourceWrittenFiles* written) {
    if (!resource_written_files_contains(written, "Manifest")) {
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "The archive brings no Manifest: its files are not checked");
        return true;
    }
    ResourceManifestReader* r = resource_manifest_reader_alloc(task->storage);
    bool ok = resource_manifest_reader_open(r, kOldManifest);
    if (!ok)
        vela_log_print_format(VelaLogLevelError, TAG, "Cannot read the new %s", kOldManifest);
    else
        ok = resource_written_files_check(written, r);
    resource_manifest_reader_free(r);
    return ok;
}

} // namespace

bool update_task_cleanup_resources(UpdateExecutorTask* task) {
    vela_check(task);
    vela_log_print_format(VelaLogLevelDebug, TAG, "Cleaning up old manifest");
    ResourceManifestReader* r = resource_manifest_reader_alloc(task->storage);
    if (!resource_manifest_reader_open(r, kOldManifest)) {
        vela_log_print_format(VelaLogLevelWarn, TAG, "No existing manifest");
        resource_manifest_reader_free(r);
        return true;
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
    bool ok = true;
    for (ResourceManifestEntry* e; ok && (e = resource_manifest_reader_next(r));) {
        if (e->type != ResourceManifestEntryTypeFile)
            continue;
        update_task_file_progress(static_cast<uint8_t>(done * 100u / files), task);
        path_concat(kExt, vela_string_get_cstr(e->name), path);
        vela_log_print_format(VelaLogLevelDebug, TAG, "Removing %s", vela_string_get_cstr(path));
        ok = remove_logged(task, vela_string_get_cstr(path));
        ++done;
    }
    ok = ok && card_answers(task);
    if (ok) {
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
        resource_manifest_reader_to_end(r);
    }
    done = 0;
    for (ResourceManifestEntry* e; ok && (e = resource_manifest_reader_previous(r));) {
        if (e->type != ResourceManifestEntryTypeDirectory)
            continue;
        update_task_file_progress(static_cast<uint8_t>(done * 100u / dirs), task);
        path_concat(kExt, vela_string_get_cstr(e->name), path);
        vela_log_print_format(
            VelaLogLevelDebug, TAG, "Removing folder %s", vela_string_get_cstr(path));
        ok = remove_logged(task, vela_string_get_cstr(path));
        ++done;
    }
    ok = ok && card_answers(task);
    vela_string_free(path);
    resource_manifest_reader_free(r);
    return ok;
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    vela_check(task);
    if (!(task->state.groups & UpdateExecutorTaskStageGroupResources))
        return true;
    UpdateManifest* m = update_config_get_manifest(task->config);
    TarArchive* archive = tar_archive_alloc(task->storage);
    if (!tar_archive_open(archive, vela_string_get_cstr(m->updater_resources), TarOpenModeRead)) {
        tar_archive_free(archive);
        return false;
    }
    if (!update_task_cleanup_resources(task)) {
        tar_archive_free(archive);
        return false;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
    TarUnpackProgress progress = {task, archive};
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
    ResourceWrittenFiles* written = resource_written_files_alloc();
    tar_archive_set_written_callback(archive, note_written, written);
    bool ok = tar_archive_unpack_to(archive, kExt, nullptr);
    tar_archive_free(archive);
    if (ok)
        ok = check_unpacked(task, written);
    resource_written_files_free(written);
    return ok;
}
