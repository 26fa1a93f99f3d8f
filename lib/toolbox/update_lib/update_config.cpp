#include "update_config.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <crc32_calc_file.h>
#include <path.h>
#include <stdlib.h>
#include <vela_hal_version.h>

#define TAG "Updater"

namespace {

constexpr size_t kPointerMax = 255;
constexpr uint32_t kManifestVersion = 1;

} // namespace

bool update_config_read_pointer_file(Storage* storage, VelaString* out) {
    vela_check(storage && out);
    // Emptied first, so that every failure leaves out empty.
    vela_string_reset(out);
    vela_log_print_format(VelaLogLevelDebug, TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Ptr open failed: %s, Err: %s",
            UPDATE_POINTER_FILE_PATH,
            storage_file_get_error_desc(file));
    } else {
        char buffer[kPointerMax + 1];
        // Reads one byte less than the buffer holds, to leave room for the terminator. A longer
        // pointer file is cut at 255 bytes.
        const size_t n = storage_file_read(file, buffer, kPointerMax);
        // An empty pointer file counts as a failed read, even without a storage error.
        if (storage_file_get_error(file) != FSE_OK || n == 0) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Ptr read failed: %s, Bytes: %d",
                storage_file_get_error_desc(file),
                (int)n);
        } else {
            buffer[n] = '\0';
            // The text is taken without trimming, so a line end in the file would become part of
            // the path.
            vela_string_set_str(out, buffer);
            vela_log_print_format(VelaLogLevelDebug, TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    // Also reached after a failed open, hence the test before closing.
    if (storage_file_is_open(file))
        storage_file_close(file);
    storage_file_free(file);
    return ok;
}

FS_Error update_config_delete_pointer_file(Storage* storage) {
    vela_check(storage);
    const FS_Error e = storage_common_remove(storage, UPDATE_POINTER_FILE_PATH);
    return e == FSE_NOT_EXIST ? FSE_OK : e;
}

// Opens the storage record, which update_config_free closes again; each config must therefore be
// released through that function.
UpdateConfig* update_config_alloc(void) {
    auto* c = static_cast<UpdateConfig*>(malloc(sizeof(UpdateConfig)));
    c->storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    c->file = storage_file_alloc(c->storage);
    c->config = updater_manifest_alloc();
    return c;
}

void update_config_free(UpdateConfig* c) {
    vela_check(c);
    updater_manifest_free(c->config);
    if (storage_file_is_open(c->file))
        storage_file_close(c->file);
    // The file handle was created from the storage, so it goes before the record is closed.
    storage_file_free(c->file);
    vela_record_close(RECORD_STORAGE);
    free(c);
}

// The manifest still belongs to the config and must not be used after update_config_free.
UpdateManifest* update_config_get_manifest(UpdateConfig* c) {
    vela_check(c);
    return c->config;
}

// Reads from the current position but expects the full file size, so the file must stand at its
// start.
bool updater_manifest_init_from_file(UpdateManifest* m, File* file) {
    vela_check(m && file);
    const uint64_t size = storage_file_size(file);
    // Bounds the size before it is used for the allocation; an empty file is refused too.
    if (size == 0 || size > UPDATE_MANIFEST_MAX_SIZE)
        return false;
    // One byte more than the file, for the terminator written at text[size].
    char* text = static_cast<char*>(malloc(size + 1));
    const bool read = storage_file_read(file, text, size) == size;
    text[size] = '\0';
    // After a short read the parser is not called, and the manifest is left as it was.
    const bool ok = read && updater_manifest_init_from_memory(m, text, size);
    free(text);
    return ok;
}

UpdateConfigValidation update_config_load(UpdateConfig* c, const char* path) {
    vela_check(c && path);
    VelaString* folder = vela_string_alloc();
    path_extract_dirname(path, folder);
    // Every break below sets another result first, so OK remains only when all checks have passed.
    // The single-pass loop gives them one common exit, where folder is freed.
    UpdateConfigValidation result = UpdateConfigValidationOK;
    do {
        if (!storage_file_open(c->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            vela_log_print_format(VelaLogLevelError, TAG, "Failed to open manifest '%s'", path);
            result = UpdateConfigValidationManifestPathInvalid;
            break;
        }
        const bool parsed = updater_manifest_init_from_file(c->config, c->file);
        // Closed before the result is looked at, because the same handle opens the stage file
        // later.
        storage_file_close(c->file);
        if (!parsed) {
            vela_log_print_format(VelaLogLevelError, TAG, "Failed to read manifest '%s'", path);
            result = UpdateConfigValidationManifestInvalid;
            break;
        }
        // Paths in the manifest are relative to its own folder. This has to happen before the
        // stage path is fetched and opened.
        updater_manifest_prefix_paths(c->config, vela_string_get_cstr(folder));
        // Borrowed from the manifest's string, so updater_stage must not change while stage is in
        // use.
        const char* stage = vela_string_get_cstr(c->config->updater_stage);
        vela_log_print_format(VelaLogLevelInfo, TAG, "Updater stage from manifest: %s", stage);
        // The first mismatch decides the result: a manifest with both a wrong version and a wrong
        // target is reported as outdated.
        if (c->config->version != kManifestVersion) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Manifest version mismatch: expected %d, got %lu",
                (int)kManifestVersion,
                (unsigned long)c->config->version);
            result = UpdateConfigValidationOutdatedManifestVersion;
            break;
        }
        const uint8_t device = vela_hal_version_get_hw_target();
        if (c->config->target != device) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Target mismatch: manifest for '%u', device is '%u'",
                (unsigned)c->config->target,
                (unsigned)device);
            result = UpdateConfigValidationTargetMismatch;
            break;
        }
        // An empty stage path and a stage file that cannot be opened give the caller the same
        // result; only the log tells them apart.
        if (vela_string_empty(c->config->updater_stage)) {
            vela_log_print_format(VelaLogLevelError, TAG, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
            break;
        }
        if (!storage_file_open(c->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            vela_log_print_format(VelaLogLevelError, TAG, "Failed to open stage file %s", stage);
            result = UpdateConfigValidationStageMissing;
            break;
        }
        const uint32_t crc = crc32_calc_file(c->file, nullptr, nullptr);
        // A file that cannot be read to its end (a card that dies) fails like a wrong CRC.
        const bool whole = storage_file_get_error(c->file) == FSE_OK;
        // The error state is fetched before this close, so that it reflects the reading of the
        // stage.
        storage_file_close(c->file);
        if (!whole || crc != c->config->updater_stage_crc32) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Stage %s CRC mismatch: expected %08lX, got %08lX",
                stage,
                (unsigned long)c->config->updater_stage_crc32,
                (unsigned long)crc);
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
    } while (false);
    vela_string_free(folder);
    return result;
}
