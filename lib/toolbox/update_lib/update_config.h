/* The update configuration: the pointer file "/ext/.sys_update.txt" (its whole content is the
 * manifest's path, taken verbatim), and the manifest loaded from the card and validated against
 * the device in a fixed order (open, parse, version 1, hardware target, stage file present, stage
 * CRC-32); the first failing check decides the result, and the manifest stays loaded whatever
 * the result. Log tag "Updater". A null object or path is a failed check. */
#pragma once

#include "update_manifest.h"

#include <stdbool.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
} UpdateConfig;

bool update_config_read_pointer_file(Storage* storage, VelaString* manifest_path_output);
/* Removes the pointer file once its package is installed: FSE_OK, also when it does not exist,
 * or the storage's error. */
FS_Error update_config_delete_pointer_file(Storage* storage);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path);
UpdateManifest* update_config_get_manifest(UpdateConfig* config);

/* Size 1..10240, read in full, parsed. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

#ifdef __cplusplus
}
#endif
