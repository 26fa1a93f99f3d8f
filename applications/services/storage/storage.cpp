// The storage service: its object, start (backend attached, card mounted, record published)
// and the serving loop, and the shutdown on the power service's announcement.
#include "storage_message.h"

#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <power.h>

#include <core/log.h>

#define TAG "Storage"
#define STORAGE_PATH_RESERVE 256
// 513 MiB: no backup partition of the card layout comes near it
#define STORAGE_BKP_TOO_BIG 537919488ULL

static void storage_power_pubsub_callback(const void* message, void* context) {
    const PowerEvent* event = (const PowerEvent*)message;
    // runs on the publishing thread: a request like any client's
    if (event->type == PowerEventShutdown)
        storage_common_shutdown((Storage*)context);
}

static void storage_data_init(StorageData* storage) {
    storage->fs_api = NULL;
    storage->data = NULL;
    storage->status = StorageStatusNotReady;
    storage->files.head = NULL;
    storage_data_timestamp(storage);
    storage->read_only = false;
}

Storage* storage_app_alloc(void) {
    Storage* app = (Storage*)malloc(sizeof(Storage));
    app->message_queue = vela_message_queue_alloc(STORAGE_QUEUE_SLOTS, sizeof(StorageMessage));
    app->shutdown_gate = vela_event_flag_alloc();
    vela_event_flag_set(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    app->pubsub = vela_pubsub_alloc();
    app->path_aliased = vela_string_alloc();
    vela_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    app->path_storage = vela_string_alloc();
    vela_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    Power* power = (Power*)vela_record_open(RECORD_POWER);
    vela_pubsub_subscribe(power_get_pubsub(power), storage_power_pubsub_callback, app);
    vela_record_close(RECORD_POWER);

    for (size_t i = 0; i < ST_MAX; i++)
        storage_data_init(&app->storage[i]);
    return app;
}

// Card bring-up and mount of both volumes, with the checks that keep an old single-volume card
// out: its first volume is far larger than the 256 MiB backup partition.
static void storage_mount_card(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    FS_Error error = storage_ext_init_bsp();
    if (error != FSE_OK) {
        vela_log_print_format(VelaLogLevelError, TAG, "Storage bsp init failed: %d", error);
        return;
    }
    if (storage_ext_mount(bkp) != FSE_OK) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Backup mount failed: %s",
            storage_data_status_text(bkp->status));
        return;
    }
    uint64_t total = 0, free_space = 0;
    bool read_only = false;
    if (storage_process_fs_info(app, STORAGE_BKP_PATH_PREFIX, &total, &free_space, &read_only) !=
        FSE_OK) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Backup check failed: %s",
            storage_data_status_text(bkp->status));
        storage_ext_unmount(bkp);
        return;
    }
    if (total >= STORAGE_BKP_TOO_BIG) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            (unsigned long long)(total >> 20));
        storage_ext_unmount(bkp);
        return;
    }
    bkp->read_only = true;
    if (storage_ext_mount(ext) != FSE_OK) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "External mount failed: %s",
            storage_data_status_text(ext->status));
        return;
    }
    vela_log_print_format(VelaLogLevelInfo, TAG, "Backup and external storages mounted");
}

int32_t storage_srv(void* context) {
    UNUSED(context);
    Storage* app = storage_app_alloc();

    // attachment order gives the drive strings: "/bkp" is "0:/", "/ext" "1:/"
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;
    storage_mount_card(app);

    storage_posix_init();
    vela_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for (;;) {
        vela_event_flag_wait(
            app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN, VelaFlagNoClear, VelaWaitForever);
        if (vela_message_queue_get(app->message_queue, &message, VelaWaitForever) == VelaStatusOk) {
            storage_process_message(app, &message);
        }
    }
}
