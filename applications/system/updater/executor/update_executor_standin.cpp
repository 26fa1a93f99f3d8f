#include "update_executor_standin.h"

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <storage.h>
#include <update_config.h>
#include <update_task.h>
#include <vela_hal_nvm.h>

#define TAG "UpdExecSvc"

namespace {

constexpr size_t kLogTextMax = 96;

// The failure screen's text has two lines (message, then #[stage-percent]): one on the log.
void on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void*) {
    (void)percent;
    if (stage != UpdateExecutorTaskStageError)
        return;
    char line[kLogTextMax];
    size_t n = 0;
    for (; status[n] && n + 1 < sizeof line; ++n)
        line[n] = status[n] == '\n' ? ' ' : status[n];
    line[n] = '\0';
    vela_log_print_format(VelaLogLevelError, TAG, "Update failed: %s", line);
}

enum class Offer { None, Package, CardError };

// What the card offers; card_error gets the storage's answer when it cannot tell. The pointer
// file is the package: a session file alone (the success path removes the pointer first) offers
// nothing.
Offer look_for_package(FS_Error* card_error) {
    Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    Offer offer = Offer::None;
    const FS_Error e = storage_common_stat(storage, UPDATE_POINTER_FILE_PATH, nullptr);
    if (e == FSE_OK) {
        offer = Offer::Package;
    } else if (e != FSE_NOT_EXIST) {
        *card_error = e;
        offer = Offer::CardError;
    }
    vela_record_close(RECORD_STORAGE);
    return offer;
}

} // namespace

int32_t update_executor_srv(void* context) {
    (void)context;
    if (vela_hal_nvm_get_boot_mode() != VelaHalNvmBootModeUpdate) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "Boot mode normal: no update");
    } else {
        FS_Error card_error = FSE_OK;
        switch (look_for_package(&card_error)) {
        case Offer::CardError:
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "SD card error (%s): update not started",
                storage_error_get_desc(card_error));
            break;
        case Offer::None:
            vela_log_print_format(VelaLogLevelInfo, TAG, "No update package: nothing to install");
            break;
        case Offer::Package: {
            vela_log_print_format(VelaLogLevelInfo, TAG, "Starting the update worker");
            // Kept for the device's life: success resets the device, failure leaves the
            // failure on the log (and, later, on the screens).
            UpdateExecutorTask* task = update_executor_task_alloc();
            update_executor_task_set_progress_callback(task, on_progress, nullptr);
            update_executor_task_start(task);
            break;
        }
        }
    }
    for (;;)
        vela_thread_flags_wait(1u, VelaFlagWaitAny, VelaWaitForever);
}
