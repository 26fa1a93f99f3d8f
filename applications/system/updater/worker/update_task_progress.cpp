// Stage tables, the error table and the progress arithmetic of the update worker.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <stdlib.h>

// Keeps the progress state of an update and reports it to one callback. Each report either changes
// the percentage of the current stage or enters a new stage, which also sets the status text and
// recounts the finished points. The overall percentage is then worked out from the stage weights
// of the selected groups. An error report builds its text from the stage and percentage stored
// before it, so those must still be those of the failed step.
#define TAG "UpdExecWorker"

namespace {

struct UpdateTaskStageGroupMap {
    uint8_t group;
    uint8_t weight;
};

// Indexed by stage number, so the order must follow the stage enum, as must the weight table
// below.
const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// A weight is the stage's share of the bar relative to the other selected stages. With every part
// selected the total is 410, of which the radio image takes 201. Group Misc is 0 and matches no
// mask, so the weights in its rows are never added.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0},
    {UpdateExecutorTaskStageGroupPrepare, 0},
    {UpdateExecutorTaskStageGroupFirmware, 13},
    {UpdateExecutorTaskStageGroupFirmware, 8},
    {UpdateExecutorTaskStageGroupFirmware, 7},
    {UpdateExecutorTaskStageGroup917Radio, 149},
    {UpdateExecutorTaskStageGroup917Radio, 52},
    {UpdateExecutorTaskStageGroup917, 54},
    {UpdateExecutorTaskStageGroup917, 19},
    {UpdateExecutorTaskStageGroupResources, 21},
    {UpdateExecutorTaskStageGroupResources, 14},
    {UpdateExecutorTaskStageGroupResources, 73},
    {UpdateExecutorTaskStageGroupMisc, 1},
    {UpdateExecutorTaskStageGroupMisc, 1},
};

struct UpdateTaskErrorDetail {
    uint8_t stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

const UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateExecutorTaskStageReadManifest, 0, 9, "HW version mismatch"},
    {UpdateExecutorTaskStageReadManifest, 10, 19, "Manifest pointer error"},
    {UpdateExecutorTaskStageReadManifest, 20, 34, "Manifest load error"},
    {UpdateExecutorTaskStageReadManifest, 35, 44, "Invalid manifest"},
    {UpdateExecutorTaskStageReadManifest, 45, 49, "Too many failed attempts"},
    {UpdateExecutorTaskStageReadManifest, 50, 54, "Attempt count error"},
    {UpdateExecutorTaskStageReadManifest, 55, 64, "No DFU file"},
    {UpdateExecutorTaskStageReadManifest, 65, 74, "No 917 FW file"},
    {UpdateExecutorTaskStageReadManifest, 75, 84, "No NWP FW file"},
    {UpdateExecutorTaskStageReadManifest, 85, 100, "No Resources file"},
    {UpdateExecutorTaskStage917Write, 0, 100, "917 FW write error"},
    {UpdateExecutorTaskStage917Install, 0, 100, "917 FW install error"},
    {UpdateExecutorTaskStage917RadioWrite, 0, 100, "NWP write error"},
    {UpdateExecutorTaskStage917RadioInstall, 0, 100, "NWP install error"},
    {UpdateExecutorTaskStageValidateDFUImage, 0, 0, "Failed to open DFU file"},
    {UpdateExecutorTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateExecutorTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateExecutorTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateExecutorTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateExecutorTaskStageResourcesFileCleanup, 0, 100, "SD cleanup error"},
    {UpdateExecutorTaskStageResourcesDirCleanup, 0, 100, "SD rmdir error"},
    {UpdateExecutorTaskStageResourcesFileUnpack, 0, 100, "SD unpack error"},
};

bool is_error_stage(uint8_t stage) {
    return stage > UpdateExecutorTaskStageCompleted;
}

} // namespace

const char* update_task_error_message(UpdateExecutorTaskStage stage, uint8_t percent) {
    for (const auto& row : update_task_error_detail)
        if (row.stage == stage && percent >= row.percent_min && percent <= row.percent_max)
            return row.descr;
    return "Unknown error";
}

uint32_t update_task_total_points(uint8_t groups) {
    uint32_t total = 0;
    // For a firmware-only run the groups are 2 + 4 = 6, which selects weights 0, 13, 8 and 7, a
    // total of 28.
    for (const auto& row : update_task_stage_progress)
        if (row.group & groups)
            total += row.weight;
    return total;
}

uint8_t update_task_get_task_groups(const UpdaterSessionConfig* session, UpdateManifest* manifest) {
    vela_check(session && manifest);
    uint8_t groups = UpdateExecutorTaskStageGroupPrepare;
    auto named = [manifest](UpdateManifestPath p) {
        return !vela_string_empty(updater_manifest_get_path(manifest, p));
    };
    // A part needs both its session flag and a non-empty path in the manifest; with either one
    // absent its stages are skipped and carry no points.
    if (session->do_update_u5_firmware && named(UpdateManifestPathDfu))
        groups |= UpdateExecutorTaskStageGroupFirmware;
    if (session->do_update_917_firmware && named(UpdateManifestPath917))
        groups |= UpdateExecutorTaskStageGroup917;
    if (session->do_update_917_radio_stack && named(UpdateManifestPath917Radio))
        groups |= UpdateExecutorTaskStageGroup917Radio;
    if (session->do_update_resources && named(UpdateManifestPathResources))
        groups |= UpdateExecutorTaskStageGroupResources;
    return groups;
}

UpdateExecutorTask* update_executor_task_alloc_state(void) {
    auto* task = static_cast<UpdateExecutorTask*>(malloc(sizeof(UpdateExecutorTask)));
    task->state.status = vela_string_alloc();
    // Every part starts out selected, and the manifest parser later hands this struct to the
    // session loader.
    task->session_config = {true, true, true, true};
    return task;
}

// Only the status string and the task itself are released, so the owner of a full task must free
// its thread, file and configuration first.
void update_executor_task_free_state(UpdateExecutorTask* task) {
    vela_check(task);
    vela_string_free(task->state.status);
    free(task);
}

void update_executor_task_set_progress_callback(
    UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback, void* context) {
    vela_check(task);
    // Reports read both fields without a lock, so set them before the worker starts. With a null
    // callback, reports still update the state.
    task->status_change_callback = callback;
    task->status_change_callback_context = context;
}

const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task) {
    vela_check(task);
    // This points at the live state, not a copy, so its fields change while the worker runs.
    return &task->state;
}

void update_executor_task_set_progress(
    UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress) {
    vela_check(task);
    vela_check(stage < UpdateExecutorTaskStageMAX);
    UpdateExecutorTaskState* s = &task->state;
    if (stage == UpdateExecutorTaskStageProgress) {
        s->stage_progress = progress;
    } else {
        vela_log_print_format(VelaLogLevelInfo, TAG, "Stage %d, progress %d", stage, progress);
        if (!is_error_stage(stage)) {
            vela_string_set_str(s->status, update_task_stage_descr[stage]);
        } else {
            // A second error report stops here without calling the callback, which preserves the
            // first message.
            if (is_error_stage(s->stage))
                return;
            // The text is built before the stage is overwritten below, since it needs the stage
            // that failed. Stage 1 at 65 gives "No 917 FW file", a line break and #[1-65].
            vela_string_printf(
                s->status,
                "%s\n#[%d-%d]",
                update_task_error_message(
                    static_cast<UpdateExecutorTaskStage>(s->stage), s->stage_progress),
                s->stage,
                s->stage_progress);
        }
        s->stage = stage;
        if (stage >= UpdateExecutorTaskStageReadManifest &&
            stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            // Points are recounted from the table at each stage change, so a skipped stage needs
            // no special handling. Entering stage 4 in a firmware-only run gives 13 + 8 = 21.
            uint32_t points = 0;
            for (uint8_t i = 0; i < stage; ++i)
                if (update_task_stage_progress[i].group & s->groups)
                    points += update_task_stage_progress[i].weight;
            s->completed_stages_points = points;
        }
        // An error keeps the percentage of the failed step, and the progress argument passed with
        // it is ignored.
        if (!is_error_stage(stage))
            s->stage_progress = progress;
    }

    if (s->total_progress_points == 0) {
        // No total is known until the manifest has been read, and this branch also avoids dividing
        // by zero.
        s->overall_progress = 1;
    } else if (stage < UpdateExecutorTaskStageCompleted) {
        // The stored stage is used because the argument is 0 for percentage reports. In a run with
        // every part, flash writing at 50 gives 13 + 8 * 50 / 100 = 17 points, and 17 * 100 / 410
        // rounds down to 4.
        const uint32_t current =
            s->completed_stages_points +
            update_task_stage_progress[s->stage].weight * s->stage_progress / 100u;
        uint32_t overall = current * 100u / s->total_progress_points;
        if (overall > 100u)
            overall = 100u;
        // The bar never goes back within a run: the 1 shown before the points are known would
        // otherwise drop to 0 as the manifest stage (weight 0) learns them.
        if (overall > s->overall_progress)
            s->overall_progress = static_cast<uint8_t>(overall);
    }
    if (task->status_change_callback)
        task->status_change_callback(
            vela_string_get_cstr(s->status),
            static_cast<UpdateExecutorTaskStage>(s->stage),
            s->overall_progress,
            task->status_change_callback_context);
}

void update_task_file_progress(uint8_t progress, void* task) {
    update_executor_task_set_progress(
        static_cast<UpdateExecutorTask*>(task), UpdateExecutorTaskStageProgress, progress);
}
