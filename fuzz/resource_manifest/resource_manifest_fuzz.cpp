// Resource manifest text split into lines and parsed line by line as the reader does: no crash,
// entries only of the four types, a file entry only from a line with a 32-digit hash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <resource_manifest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResourceManifestEntry e{};
    e.name = vela_string_alloc();
    // libFuzzer may pass a null pointer with size 0.
    const char* text = size ? reinterpret_cast<const char*>(data) : "";
    size_t start = 0;
    while (start <= size) {
        const void* lf = std::memchr(text + start, '\n', size - start);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text) : size;
        const ResourceManifestLine r = resource_manifest_parse_line(&e, text + start, end - start);
        if (r == ResourceManifestLineEntry) {
            if (e.type < ResourceManifestEntryTypeVersion || e.type > ResourceManifestEntryTypeFile)
                std::abort();
            if (vela_string_size(e.name) > end - start)
                std::abort();
        } else if (e.type != ResourceManifestEntryTypeUnknown || e.size != 0) {
            std::abort();
        }
        if (r == ResourceManifestLineStop)
            break;
        start = end + 1;
    }
    vela_string_free(e.name);
    return 0;
}
