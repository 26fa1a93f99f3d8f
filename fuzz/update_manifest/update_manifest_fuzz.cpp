// The update manifest parser over any text, parsed twice into the same manifest (as a second load
// does), then its paths prefixed: no crash, no leak, and a failed parse changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <update_manifest.h>

namespace {

std::string snapshot(UpdateManifest* m) {
    std::string s = std::to_string(m->version) + "/" + std::to_string(m->target) + "/" +
                    std::to_string(m->updater_stage_crc32) + "/" +
                    std::to_string(m->security_flags);
    for (int p = 0; p <= 4; ++p)
        s += "|" + std::string(vela_string_get_cstr(
                       updater_manifest_get_path(m, static_cast<UpdateManifestPath>(p))));
    return s + "|" + vela_string_get_cstr(m->update_name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateManifest* m = updater_manifest_alloc();
    // libFuzzer may pass a null pointer with size 0.
    const char* text = size ? reinterpret_cast<const char*>(data) : "";
    updater_manifest_init_from_memory(m, text, size);
    const std::string before = snapshot(m);
    if (!updater_manifest_init_from_memory(m, text, size) && snapshot(m) != before)
        std::abort();
    updater_manifest_prefix_paths(m, "/ext/update/pkg");
    for (int p = 0; p <= 4; ++p) {
        const char* path =
            vela_string_get_cstr(updater_manifest_get_path(m, static_cast<UpdateManifestPath>(p)));
        if (*path && std::strncmp(path, "/ext/update/pkg/", 16) != 0)
            std::abort();
    }
    updater_manifest_free(m);
    return 0;
}
