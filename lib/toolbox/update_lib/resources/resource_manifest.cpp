/*
 * Turns one manifest line into an entry, keeping no state between calls. The line is trimmed, its
 * first letter picks the type, and only file lines go through the further hash, size and path
 * steps. Hash and size are gathered in locals and copied to the entry once both are valid, so a
 * line that yields no entry leaves it cleared.
 */
#include "resource_manifest.h"

#include <core/check.h>
#include <string.h>

namespace {

constexpr size_t kHashDigits = 32;

bool blank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name string is emptied but stays allocated, so one entry can serve many lines.
void clear(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
    vela_string_reset(entry->name);
}

} // namespace

ResourceManifestLine
resource_manifest_parse_line(ResourceManifestEntry* entry, const char* line, size_t length) {
    vela_check(entry && entry->name);
    vela_check(line || !length);
    clear(entry);
    size_t begin = 0;
    size_t end = length;
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    if (begin == end)
        return ResourceManifestLineSkip;

    ResourceManifestEntryType type;
    switch (line[begin]) {
    case 'V':
        type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F':
        type = ResourceManifestEntryTypeFile;
        break;
    default:
        return ResourceManifestLineSkip;
    }
    // The second character (normally ':') is not examined.
    const char* rest = line + begin + (end - begin >= 2 ? 2 : end - begin);
    // A lone letter such as "V" gives length 0 and thus an entry with an empty name.
    const size_t rest_len = static_cast<size_t>(line + end - rest);
    if (type != ResourceManifestEntryTypeFile) {
        vela_string_set_strn(entry->name, rest, rest_len);
        entry->type = type;
        return ResourceManifestLineEntry;
    }

    const char* colon = static_cast<const char*>(memchr(rest, ':', rest_len));
    // The colon must come right after 32 characters, which also guarantees that the digit loop
    // below stays inside the line.
    if (!colon || static_cast<size_t>(colon - rest) != kHashDigits)
        return ResourceManifestLineSkip;
    uint8_t hash[16];
    for (size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(rest[2 * i]);
        const int lo = hex_value(rest[2 * i + 1]);
        // Not hexadecimal: no hash can be made of it; treated as a malformed line.
        if (hi < 0 || lo < 0)
            return ResourceManifestLineSkip;
        // The first digit is the high half: "a7" becomes 0xA7.
        hash[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    const char* p = colon + 1;
    const char* stop = line + end;
    while (p < stop && blank(*p))
        ++p;
    // A missing size stops the whole manifest, whereas a bad hash above only skips its line.
    if (p == stop || *p < '0' || *p > '9')
        return ResourceManifestLineStop;
    uint64_t size = 0;
    while (p < stop && *p >= '0' && *p <= '9') {
        size = size * 10u + static_cast<uint64_t>(*p - '0');
        // Testing after every digit keeps the 64-bit sum from overflowing on long digit runs.
        // 4294967295 is accepted, 4294967296 stops the reading.
        if (size > 0xFFFFFFFFu)
            return ResourceManifestLineStop;
        ++p;
    }
    // The search starts behind the digits. If no colon follows, the entry is still returned, with
    // an empty name.
    const char* name = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(stop - p)));
    if (name)
        vela_string_set_strn(entry->name, name + 1, static_cast<size_t>(stop - name - 1));
    entry->size = static_cast<uint32_t>(size);
    memcpy(entry->hash, hash, sizeof(hash));
    entry->type = ResourceManifestEntryTypeFile;
    return ResourceManifestLineEntry;
}
