/* Private to the worker: the task object and the steps the worker thread runs. */
#pragma once

#include "update_task.h"

#include <dfu_file.h>
#include <update_manifest.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdaterSessionConfig session_config;
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
};

/* Progress-only parts of a task (no thread, no storage): what the progress arithmetic needs. */
UpdateExecutorTask* update_executor_task_alloc_state(void);
void update_executor_task_free_state(UpdateExecutorTask* task);

/* Stage groups of a run: Prepare, plus each part that the session selects and the manifest names.
 */
uint8_t update_task_get_task_groups(const UpdaterSessionConfig* session, UpdateManifest* manifest);
/* Sum of the weights of the stages whose group is in groups. */
uint32_t update_task_total_points(uint8_t groups);

/* Reports with stage 0 (the percentage within the current stage). */
void update_task_file_progress(uint8_t progress, void* task);

/* Flash window for elements: base <= address < free end address. */
bool check_address_boundaries(size_t address);
bool update_task_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length, void* task);
bool update_task_compare_flash(uint8_t page, const uint8_t* data, uint16_t length, void* task);

/* The DFU stages (validate, program, compare) over an open DfuSe file. */
bool update_task_write_dfu_from(UpdateExecutorTask* task, const DfuSource* file);

#ifdef __cplusplus
}
#endif
