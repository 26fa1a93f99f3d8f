/* The update worker: stages, their groups and weights, and the single progress report through
 * which every stage change and percentage reaches the executor's callback (on the worker thread,
 * synchronously). Once the task is in the error stage further reports are ignored. A null task is
 * a failed check. */
#pragma once

#include <core/vela_string.h>
#include <updater_session.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateExecutorTaskStageProgress = 0,
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13,
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage;

typedef enum {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 2,
    UpdateExecutorTaskStageGroupFirmware = 4,
    UpdateExecutorTaskStageGroup917Radio = 8,
    UpdateExecutorTaskStageGroup917 = 16,
    UpdateExecutorTaskStageGroupResources = 32,
} UpdateExecutorTaskStageGroup;

typedef struct {
    uint8_t stage; /* UpdateExecutorTaskStage */
    uint8_t overall_progress;
    uint8_t stage_progress;
    VelaString* status;
    uint8_t groups; /* UpdateExecutorTaskStageGroup bits */
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateExecutorTaskState;

typedef void (*UpdateExecutorTaskProgressCallback)(
    const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context);

typedef struct UpdateExecutorTask UpdateExecutorTask;

/* The worker with its thread "UpdateWorker" (5120 bytes, not started), its configuration, the
 * "storage" record and a file handle. */
UpdateExecutorTask* update_executor_task_alloc(void);
/* Joins the thread, then frees everything the task holds. */
void update_executor_task_free(UpdateExecutorTask* task);
/* Starts the thread; starting a running task is a failed check. */
void update_executor_task_start(UpdateExecutorTask* task);
bool update_executor_task_is_running(UpdateExecutorTask* task);

void update_executor_task_set_progress_callback(
    UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback, void* context);
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task);
void update_executor_task_set_progress(
    UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress);

/* The message of the error table for a failing stage and its percentage ("Unknown error"). */
const char* update_task_error_message(UpdateExecutorTaskStage stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
