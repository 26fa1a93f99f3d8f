/* The update manifest: a JSON object of at most 10240 bytes naming the package's files relative to
 * its folder, with the format version, hardware target and stage file CRC-32. A missing key or a
 * key of the wrong JSON type leaves its field at the default; text that is not JSON changes
 * nothing and fails. A null manifest or path is a failed check. */
#pragma once

#include <core/vela_string.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_MAX_SIZE 10240u

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VelaString* updater_stage;
    VelaString* updater_resources;
    VelaString* updater_sil_fw;
    VelaString* updater_sil_radio_fw;
    VelaString* updater_dfu;
    VelaString* update_name;
    uint32_t security_flags;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest); /* null is ignored */

/* json_size bytes of text (no terminator needed); false for an empty, oversized or non-JSON text.
 */
bool updater_manifest_init_from_memory(
    UpdateManifest* manifest, const char* json_data, size_t json_size);

/* Each non-empty path field becomes prefix + "/" + field (surrounding blanks and slashes dropped).
 */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

VelaString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath path);
uint32_t updater_manifest_get_version(UpdateManifest* manifest);
uint8_t updater_manifest_get_target(UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
