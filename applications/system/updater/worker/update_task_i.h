/* Private to the worker: the task object and the steps the worker thread runs. */
#pragma once

#include "update_task.h"

#include <dfu_file.h>
#include <update_manifest.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateConfig UpdateConfig;
typedef struct VelaThread VelaThread;
typedef struct Storage Storage;
typedef struct File File;

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdateConfig* config;
    UpdaterSessionConfig session_config;
    VelaThread* thread;
    Storage* storage;
    File* file;
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
};

/* Progress-only parts of a task (no thread, no storage, the other fields null): what the
 * progress arithmetic and the DFU passes over a source need. */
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

bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path);
void update_task_close_file(UpdateExecutorTask* task);
bool update_task_check_file_exists(UpdateExecutorTask* task, VelaString* path);
/* Pointer file, session file, manifest, stage groups and the files they need. */
bool update_executor_task_parse_manifest(UpdateExecutorTask* task);
/* Counts this run on the card before any stage runs; false (the run ends) when the package has
 * failed UPDATE_ATTEMPTS_MAX times in a row, or when the count cannot be kept. */
bool update_task_count_attempt(UpdateExecutorTask* task);
/* The DFU stages from the manifest's DFU file through the task's file handle. */
bool update_task_write_dfu(UpdateExecutorTask* task);
/* The co-processor step (its network-processor image when use_stack_image is set); see
 * update_task_917.cpp. */
bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image);
/* Old resources removed (files, then folders backwards), then the archive unpacked onto /ext. */
bool update_task_handle_resources(UpdateExecutorTask* task);
/* The previous /ext/Manifest's files and folders removed; false when the card fails meanwhile. */
bool update_task_cleanup_resources(UpdateExecutorTask* task);

/* The DFU stages (validate, program, compare) over an open DfuSe file. */
bool update_task_write_dfu_from(UpdateExecutorTask* task, const DfuSource* file);

#ifdef __cplusplus
}
#endif
