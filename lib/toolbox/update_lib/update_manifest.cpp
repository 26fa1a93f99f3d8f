/*
 * Turns manifest JSON into a plain struct and hands out its fields. A caller allocates the struct,
 * fills it from text, then may prefix the file names with the package folder; that step rewrites
 * the strings in place, so a second call would prefix them twice. The parsed JSON tree lives only
 * inside the load, and the values kept are numbers and strings owned by the struct, which go when
 * it is freed. The path enum is mapped to its field in one place, shared by the prefixing loop and
 * the getter.
 */
#include "update_manifest.h"

#include "update_json.h"

#include <cjson/cJSON.h>
#include <core/check.h>
#include <path.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The device's float-to-unsigned conversion saturates (negative and NaN to 0, too large to the
// maximum); doing the same here keeps a hostile number from being undefined behaviour.
uint32_t to_u32(double v) {
    // Written as a negated test so that NaN, for which every comparison is false, also ends up as
    // 0.
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    // In range by now, so the cast is defined and drops the fraction: 3.9 gives 3.
    return static_cast<uint32_t>(v);
}

void read_number(const cJSON* root, const char* key, uint32_t* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    // A missing key gives a null item, which fails this test as a wrong type does; the field then
    // keeps its value.
    if (cJSON_IsNumber(item))
        *field = to_u32(item->valuedouble);
}

void read_string(const cJSON* root, const char* key, VelaString* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsString(item) && item->valuestring)
        vela_string_set_str(field, item->valuestring);
}

VelaString** path_field(UpdateManifest* m, UpdateManifestPath path) {
    switch (path) {
    case UpdateManifestPathStage:
        return &m->updater_stage;
    case UpdateManifestPathResources:
        return &m->updater_resources;
    case UpdateManifestPath917:
        return &m->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return &m->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return &m->updater_dfu;
    }
    // Reached for a value outside the enum; the getter passes this on as a null result.
    return nullptr;
}

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    auto* m = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    m->updater_stage = vela_string_alloc();
    m->updater_resources = vela_string_alloc();
    m->updater_sil_fw = vela_string_alloc();
    m->updater_sil_radio_fw = vela_string_alloc();
    m->updater_dfu = vela_string_alloc();
    m->update_name = vela_string_alloc();
    return m;
}

void updater_manifest_free(UpdateManifest* m) {
    if (!m)
        return;
    vela_string_free(m->updater_stage);
    vela_string_free(m->updater_resources);
    vela_string_free(m->updater_sil_fw);
    vela_string_free(m->updater_sil_radio_fw);
    vela_string_free(m->updater_dfu);
    vela_string_free(m->update_name);
    free(m);
}

bool updater_manifest_init_from_memory(UpdateManifest* m, const char* json_data, size_t json_size) {
    vela_check(m);
    vela_check(json_data);
    // Checked before the copy, so the allocation below stays at 10241 bytes or less.
    if (json_size == 0 || json_size > UPDATE_MANIFEST_MAX_SIZE)
        return false;
    update_json_init();
    // Terminated copy: the whole text must be one JSON value, trailing text is refused.
    char* text = static_cast<char*>(malloc(json_size + 1));
    memcpy(text, json_data, json_size);
    text[json_size] = '\0';
    cJSON* root = cJSON_ParseWithOpts(text, nullptr, true);
    // The tree holds its own copies of the strings, so the text can go before the result is looked
    // at.
    free(text);
    if (!root)
        return false;
    read_number(root, "version", &m->version);
    read_number(root, "updater_stage_crc32", &m->updater_stage_crc32);
    read_number(root, "security_flags", &m->security_flags);
    const cJSON* target = cJSON_GetObjectItemCaseSensitive(root, "target");
    if (cJSON_IsNumber(target))
        m->target = static_cast<uint8_t>(target->valueint);
    read_string(root, "updater_stage", m->updater_stage);
    read_string(root, "updater_resources", m->updater_resources);
    read_string(root, "updater_sil_fw", m->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", m->updater_sil_radio_fw);
    read_string(root, "updater_dfu", m->updater_dfu);
    read_string(root, "update_name", m->update_name);
    cJSON_Delete(root);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* m, const char* prefix) {
    vela_check(m);
    vela_check(prefix);
    // Relies on the path enum being contiguous from stage to DFU; a new path must keep this range
    // and path_field in step.
    for (int p = UpdateManifestPathStage; p <= UpdateManifestPathDfu; ++p) {
        VelaString* field = *path_field(m, static_cast<UpdateManifestPath>(p));
        // An empty field means the package has no such file; prefixing it would turn it into the
        // folder's own path.
        if (vela_string_empty(field))
            continue;
        // Joined in a separate string because the field's own text is still an input while the
        // result is built.
        VelaString* joined = vela_string_alloc();
        path_concat(prefix, vela_string_get_cstr(field), joined);
        vela_string_set(field, joined);
        vela_string_free(joined);
    }
}

// The returned string still belongs to the manifest: the caller must not free it, and changes to
// it change the manifest.
VelaString* updater_manifest_get_path(UpdateManifest* m, UpdateManifestPath path) {
    vela_check(m);
    VelaString** field = path_field(m, path);
    return field ? *field : nullptr;
}

uint32_t updater_manifest_get_version(UpdateManifest* m) {
    vela_check(m);
    return m->version;
}

uint8_t updater_manifest_get_target(UpdateManifest* m) {
    vela_check(m);
    return m->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(UpdateManifest* m) {
    vela_check(m);
    return m->updater_stage_crc32;
}
