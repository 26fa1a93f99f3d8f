// SEAM: the co-processor step. Installing a SiWx917 image needs the co-processor's bootloader
// driver and its file-transfer engine, which this build does not have yet; until they land this
// step reports its write stage, logs that it cannot run, and fails the update, so that a package
// selecting a co-processor image never reports success without installing it. The driver's
// branch replaces the body below (attempts, baud throttle ratio, progress hook, install stage).
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <update_config.h>

#define TAG "UpdExecTask"

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    vela_check(task);
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    const UpdateManifestPath path =
        use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917;
    UpdateManifest* m = update_config_get_manifest(task->config);
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "Starting %s update from: %s",
        name,
        vela_string_get_cstr(updater_manifest_get_path(m, path)));
    update_executor_task_set_progress(
        task,
        use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write,
        0);
    vela_log_print_format(
        VelaLogLevelError, TAG, "%s update failed: no co-processor updater in this build", name);
    return false;
}
