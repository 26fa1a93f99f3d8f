/*
 * Decides once, at thread start, whether an update runs: the boot mode is tested first, and
 * storage is opened only if that passes. Whichever branch is taken, control ends in the idle loop,
 * and the worker's result is not collected here.
 */
#include "update_executor_standin.h"

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <storage.h>
#include <update_task.h>
#include <updater_session.h>
#include <vela_hal_nvm.h>

#define TAG "UpdExecSvc"

int32_t update_executor_srv(void* context) {
    if (vela_hal_nvm_get_boot_mode() != VelaHalNvmBootModeUpdate) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "Boot mode normal: no update");
    } else {
        // The record is held just for this one lookup and closed before the worker starts.
        Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
        const bool pending = storage_file_exists(storage, UPDATER_SESSION_FILE_PATH);
        vela_record_close(RECORD_STORAGE);
        if (!pending) {
            vela_log_print_format(VelaLogLevelInfo, TAG, "No update session: nothing to install");
        } else {
            vela_log_print_format(VelaLogLevelInfo, TAG, "Starting the update worker");
            // Kept for the device's life: success resets the device, failure leaves the
            // failure on the log (and, later, on the screens).
            update_executor_task_start(update_executor_task_alloc());
        }
    }
    // The wait's result is ignored, so a set flag only starts another wait.
    for (;;)
        vela_thread_flags_wait(1u, VelaFlagWaitAny, VelaWaitForever);
}
