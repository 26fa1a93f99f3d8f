// The worker thread: manifest and session, the file checks, then the selected stages in their
// fixed order; the success path deletes the pointer, session and attempt-count files and resets the
// device.
#include "update_task_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <dfu_file_source.h>
#include <stdlib.h>
#include <storage.h>
#include <update_attempts.h>
#include <update_config.h>
#include <updater_session_file.h>
#include <vela_hal_power.h>
#include <vela_hal_power_917.h>
#include <vela_hal_version.h>

// Runs a firmware update on its own thread and turns the outcome into a return code. The worker
// first parses the manifest, which fills the stage group bits and the point total in the task's
// state, then runs each step whose bit is set, and the first step to fail ends the run. The
// manifest parse and the DFU step report percentages as they go, and the last one reported picks
// the error text. When the thread stops, the state callback reads the return code and resets the
// device only for zero. Callers allocate, start, and finally free, which waits for the thread.
#define TAG "UpdExecWorker"
#define TASK_TAG "UpdExecTask"

namespace {

constexpr uint32_t kWorkerStack = 5120;

int32_t update_executor_task_worker_general(void* context);

} // namespace

namespace {

constexpr unsigned kDeleteAttempts = 3;
constexpr uint32_t kDeleteRetryMs = 100;

// A removal that fails is tried again after a pause (the card may be busy for a moment).
bool delete_with_retries(Storage* storage, const char* path, FS_Error (*remove)(Storage*)) {
    for (unsigned attempt = 1;; ++attempt) {
        const FS_Error e = remove(storage);
        if (e == FSE_OK)
            return true;
        vela_log_print_format(
            VelaLogLevelWarn,
            TAG,
            "Deleting %s failed: %s (%u of %u)",
            path,
            storage_error_get_desc(e),
            attempt,
            kDeleteAttempts);
        if (attempt == kDeleteAttempts)
            return false;
        vela_delay_ms(kDeleteRetryMs);
    }
}

} // namespace

void update_task_worker_thread_cb(VelaThread* thread, VelaThreadState state, void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    if (state != VelaThreadStateStopped || vela_thread_get_return_code(thread) != 0)
        return;
    // With either file left on the card the next start would install the same package again,
    // and so would every start after it: then the device stays up and says so instead. The
    // pointer goes first: a power cut between the two leaves a session file without a package,
    // which nothing starts, and never a package whose absent session file selects everything.
    struct Done {
        const char* path;
        FS_Error (*remove)(Storage*);
    };
    static const Done done[] = {
        {UPDATE_POINTER_FILE_PATH, update_config_delete_pointer_file},
        {UPDATER_SESSION_FILE_PATH, updater_session_config_delete},
    };
    for (const Done& d : done) {
        if (!delete_with_retries(task->storage, d.path, d.remove)) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Update installed, but %s could not be deleted: not restarting, so that the "
                "update does not run again",
                d.path);
            return;
        }
    }
    // a count left behind names this package, which is no longer offered: harmless
    if (update_attempts_delete(task->storage) != FSE_OK)
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "Could not delete %s", UPDATE_ATTEMPTS_FILE_PATH);
    vela_delay_ms(10);
    vela_hal_power_reset();
}

UpdateExecutorTask* update_executor_task_alloc(void) {
    UpdateExecutorTask* task = update_executor_task_alloc_state();
    task->config = update_config_alloc();
    // The storage record is opened before the file handle, which is allocated from it.
    task->storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->thread = vela_thread_alloc_ex(
        "UpdateWorker", kWorkerStack, update_executor_task_worker_general, task);
    vela_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    vela_thread_set_state_context(task->thread, task);
    return task;
}

void update_executor_task_free(UpdateExecutorTask* task) {
    vela_check(task && task->thread);
    // Joining comes first because the worker uses the file, the configuration and the storage
    // until it returns. The call therefore blocks for the rest of a running update and must not be
    // made from the worker thread itself.
    vela_thread_join(task->thread);
    vela_thread_free(task->thread);
    update_task_close_file(task);
    storage_file_free(task->file);
    update_config_free(task->config);
    vela_record_close(RECORD_STORAGE);
    update_executor_task_free_state(task);
}

void update_executor_task_start(UpdateExecutorTask* task) {
    vela_check(task && task->thread);
    vela_check(vela_thread_get_state(task->thread) == VelaThreadStateStopped);
    vela_thread_start(task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* task) {
    vela_check(task && task->thread);
    return vela_thread_get_state(task->thread) == VelaThreadStateRunning;
}

bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path) {
    vela_check(task && path);
    // The task has a single file handle, so whatever it still holds open is closed before the next
    // path is opened.
    update_task_close_file(task);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Opening file: %s", path);
    return storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

void update_task_close_file(UpdateExecutorTask* task) {
    vela_check(task);
    // The open test lets this be called on paths that opened nothing, and again from the free
    // function after the worker has already closed the file.
    if (task->file && storage_file_is_open(task->file))
        storage_file_close(task->file);
}

bool update_task_check_file_exists(UpdateExecutorTask* task, VelaString* path) {
    vela_check(task && path);
    return storage_file_exists(task->storage, vela_string_get_cstr(path));
}

bool update_task_write_dfu(UpdateExecutorTask* task) {
    vela_check(task);
    // The stage is entered at 0 before the open, so a failed open is reported with the table row
    // for exactly 0 percent.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
    UpdateManifest* m = update_config_get_manifest(task->config);
    if (!update_executor_task_open_file(task, vela_string_get_cstr(m->updater_dfu)))
        return false;
    // The source lives on this stack frame and reads through the task's handle, so both must last
    // until the DFU stages return. The worker closes the handle afterwards.
    DfuSource source;
    dfu_file_source_init(&source, task->file);
    return update_task_write_dfu_from(task, &source);
}

bool update_executor_task_parse_manifest(UpdateExecutorTask* task) {
    vela_check(task);
    UpdateExecutorTaskState* s = &task->state;
    s->stage_progress = 0;
    s->overall_progress = 0;
    s->total_progress_points = 0;
    s->completed_stages_points = 0;
    s->groups = 0;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);

    auto at = [task](uint8_t percent) { update_task_file_progress(percent, task); };
    at(5);
    if (!vela_hal_version_check_target_match())
        return false;
    at(15);
    VelaString* manifest_path = vela_string_alloc();
    const bool pointer = update_config_read_pointer_file(task->storage, manifest_path);
    if (!pointer) {
        vela_string_free(manifest_path);
        return false;
    }
    updater_session_config_load(task->storage, &task->session_config);
    at(25);
    const UpdateConfigValidation v =
        update_config_load(task->config, vela_string_get_cstr(manifest_path));
    vela_string_free(manifest_path);
    if (v != UpdateConfigValidationOK)
        return false;
    at(35);
    UpdateManifest* m = update_config_get_manifest(task->config);
    if (!m)
        return false;
    at(45);
    s->groups = update_task_get_task_groups(&task->session_config, m);
    s->total_progress_points = update_task_total_points(s->groups);
    if (!update_task_count_attempt(task))
        return false;
    struct Need {
        uint8_t percent;
        UpdateExecutorTaskStageGroup group;
        UpdateManifestPath path;
    };
    static const Need needs[] = {
        {55, UpdateExecutorTaskStageGroupFirmware, UpdateManifestPathDfu},
        {65, UpdateExecutorTaskStageGroup917, UpdateManifestPath917},
        {75, UpdateExecutorTaskStageGroup917Radio, UpdateManifestPath917Radio},
        {90, UpdateExecutorTaskStageGroupResources, UpdateManifestPathResources},
    };
    for (const Need& n : needs) {
        at(n.percent);
        if ((s->groups & n.group) &&
            !update_task_check_file_exists(task, updater_manifest_get_path(m, n.path)))
            return false;
    }
    at(100);
    return true;
}

namespace {

int32_t update_executor_task_worker_general(void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    bool ok = update_executor_task_parse_manifest(task);
    const uint8_t groups = task->state.groups;
    // The steps run in the order of the stage numbers, because the progress code counts every
    // selected stage with a lower number as done.
    if (ok && (groups & UpdateExecutorTaskStageGroupFirmware))
        ok = update_task_write_dfu(task);
    if (ok && (groups & UpdateExecutorTaskStageGroup917Radio))
        ok = update_task_write_917(task, true);
    if (ok && (groups & UpdateExecutorTaskStageGroup917))
        ok = update_task_write_917(task, false);
    if (ok && (groups & UpdateExecutorTaskStageGroupResources))
        ok = update_task_handle_resources(task);
    update_task_close_file(task);
    if (ok)
        update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);
    vela_hal_power_reset_917(false);
    // The error report comes last and takes its text from the stage and percentage still in the
    // state, so no other report may come between the failure and this line.
    if (!ok) {
        update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
        return -1;
    }
    return 0;
}

} // namespace
