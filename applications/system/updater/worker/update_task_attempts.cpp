// A package whose installation crashes the device (a flash fault, say) would otherwise be erased
// and programmed again on every boot, for ever: each run counts itself on the card before its
// first stage, success removes the count, and after UPDATE_ATTEMPTS_MAX runs in a row the
// package is not tried again. A new package on the card has another identity and starts afresh.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <crc32_calc.h>
#include <string.h>
#include <storage.h>
#include <update_attempts.h>
#include <update_config.h>

#define TAG "UpdExecWorker"

namespace {

constexpr uint32_t kTail = 16;

uint32_t crc_u32(uint32_t crc, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return crc32_calc_buffer(crc, b, sizeof b);
}

// Folds in a package file's path, size and last bytes (a DfuSe file ends in the CRC of the
// whole file), without reading it all. An absent file counts as empty; the file checks that
// follow report it. False when the card fails.
bool fold_file(Storage* storage, const char* path, uint32_t* crc) {
    *crc = crc32_calc_buffer(*crc, path, strlen(path) + 1);
    File* file = storage_file_alloc(storage);
    bool ok = true;
    uint32_t size = 0;
    uint8_t tail[kTail] = {};
    uint32_t got = 0;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        size = uint32_t(storage_file_size(file));
        const uint32_t want = size < kTail ? size : kTail;
        ok = storage_file_seek(file, size - want, true) &&
             (got = uint32_t(storage_file_read(file, tail, want))) == want;
    } else {
        ok = storage_file_get_error(file) == FSE_NOT_EXIST;
    }
    storage_file_free(file);
    *crc = crc32_calc_buffer(crc_u32(*crc, size), tail, got);
    return ok;
}

// The package's identity: the stage file's CRC (checked against the manifest by now) and each
// file the manifest names.
bool package_id(UpdateExecutorTask* task, uint32_t* id) {
    UpdateManifest* m = update_config_get_manifest(task->config);
    uint32_t crc = crc_u32(0, updater_manifest_get_updater_stage_crc32(m));
    static const UpdateManifestPath paths[] = {
        UpdateManifestPathResources,
        UpdateManifestPath917,
        UpdateManifestPath917Radio,
        UpdateManifestPathDfu,
    };
    for (UpdateManifestPath p : paths) {
        const VelaString* path = updater_manifest_get_path(m, p);
        if (!vela_string_empty(path) && !fold_file(task->storage, vela_string_get_cstr(path), &crc))
            return false;
    }
    *id = crc;
    return true;
}

} // namespace

bool update_task_count_attempt(UpdateExecutorTask* task) {
    vela_check(task);
    update_task_file_progress(46, task);
    uint32_t id = 0, attempts = 0;
    const bool known = package_id(task, &id) && update_attempts_get(task->storage, id, &attempts);
    if (known && attempts >= UPDATE_ATTEMPTS_MAX) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Package %08lX failed %lu times in a row: not trying it again",
            (unsigned long)id,
            (unsigned long)attempts);
        return false;
    }
    update_task_file_progress(50, task);
    if (!known || !update_attempts_set(task->storage, id, attempts + 1))
        return false;
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "Package %08lX: attempt %lu of %u",
        (unsigned long)id,
        (unsigned long)attempts + 1,
        UPDATE_ATTEMPTS_MAX);
    return true;
}
