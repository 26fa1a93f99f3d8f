// The co-processor step: one image through the co-processor's bootloader, up to three attempts at
// falling link rates, the upload and install progress reported through the task. The image is
// read from the card through the task's storage with a file of the step's own.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <sl_updater.h>
#include <storage.h>
#include <update_config.h>

// Sends one co-processor image through the updater library and converts the library's phases into
// task progress. The write function picks path, timeout and stages from a single flag, then gives
// the library a file table, a progress hook and the task. During each run the library calls back
// into both, and the hook uses the current task stage to tell the two images apart. The final
// status decides between success, another attempt and giving up.
#define TAG "UpdExecTask"

namespace {

// The attempt index is also passed as the throttle ratio, so the three attempts use 0, 1 and 2.
constexpr int kAttempts = 3;
constexpr uint8_t kNwpInstallTimeoutSeconds = 30;
constexpr uint8_t kFwInstallTimeoutSeconds = 15;

const SlUpdaterFileApi storage_file_api = {
    [](void* context, const char* path) {
        return storage_file_open(static_cast<File*>(context), path, FSAM_READ, FSOM_OPEN_EXISTING);
    },
    [](void* context, uint8_t* buffer, int32_t length) {
        File* file = static_cast<File*>(context);
        size_t got = storage_file_read(file, buffer, (size_t)length);
        // A short count is also what a failed read gives: only the handle's error tells them
        // apart, and a failed read must never pass for the end of the image.
        if (storage_file_get_error(file) != FSE_OK)
            return (int32_t)-1;
        return (int32_t)got;
    },
    [](void* context) { return storage_file_tell(static_cast<File*>(context)); },
    [](void* context) { return storage_file_size(static_cast<File*>(context)); },
    [](void* context) { storage_file_close(static_cast<File*>(context)); },
};

} // namespace

// The co-processor updater's progress hook: upload progress with stage 0; the first install
// report moves a write stage to its install stage.
void update_task_sl_updater_progress_callback(
    SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    UpdateExecutorTask* task = static_cast<UpdateExecutorTask*>(context);
    switch (phase) {
    case SlUpdaterProgressPhaseUploading:
        // Stage 0 changes only the percentage, leaving the write stage and its status text in
        // place.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, percentage);
        break;
    case SlUpdaterProgressPhaseAwaitingInstall:
        // Only a write stage moves on. Once the stage is an install stage neither test matches, so
        // later install reports don't enter it again and only update the percentage.
        if (task->state.stage == UpdateExecutorTaskStage917RadioWrite)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917RadioInstall, 0);
        else if (task->state.stage == UpdateExecutorTaskStage917Write)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917Install, 0);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, percentage);
        break;
    default:
        break;
    }
}

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    vela_check(task);
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    const char* path = vela_string_get_cstr(updater_manifest_get_path(
        manifest, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917));
    uint8_t install_timeout =
        use_stack_image ? kNwpInstallTimeoutSeconds : kFwInstallTimeoutSeconds;

    vela_log_print_format(VelaLogLevelInfo, TAG, "Starting %s update from: %s", name, path);
    // The stage is set before the attempts so that a failure is described by this image's row in
    // the error table.
    update_executor_task_set_progress(
        task,
        use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write,
        0);

    // The handle is only allocated here; the library opens and closes it through the table.
    File* file = storage_file_alloc(task->storage);
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_file_api(updater, &storage_file_api, file);
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, task);

    bool ok = false;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "Attempt %d/%d for %s update (baud_throttle_ratio: %d)",
            attempt + 1,
            kAttempts,
            name,
            attempt);
        SlUpdaterStatus status =
            sl_updater_run(updater, path, use_stack_image, install_timeout, (uint8_t)attempt);
        if (status == SlUpdaterStatusOk) {
            vela_log_print_format(VelaLogLevelInfo, TAG, "%s flashed", name);
            ok = true;
            break;
        }
        // A missing file ends the loop at once, since another attempt would use the same path at a
        // slower rate.
        if (status == SlUpdaterStatusFileNotFound)
            break;
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "%s update attempt %d failed", name, attempt + 1);
        if (attempt + 1 == kAttempts)
            vela_log_print_format(
                VelaLogLevelError, TAG, "%s update failed after all retries", name);
    }

    // The updater goes first because it holds the file handle as its context.
    sl_updater_free(updater);
    storage_file_free(file);
    // Reporting the install stage at 100 credits both stages of this image even if the library
    // never announced an install. With the radio image alone that is 149 + 52 of 201 points. After
    // a failure nothing is reported, which keeps the failing stage and percentage for the worker.
    if (ok)
        update_executor_task_set_progress(
            task,
            use_stack_image ? UpdateExecutorTaskStage917RadioInstall
                            : UpdateExecutorTaskStage917Install,
            100);
    return ok;
}
