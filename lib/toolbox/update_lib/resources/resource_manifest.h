/* Resource manifest lines: "V:version", "T:timestamp", "D:dir", "F:<32 hex MD5>:<size>:path", one
 * per LF-ended line (CR dropped), trimmed of blanks; other lines are skipped. Paths are relative
 * to "/ext". The line parser is pure; the reader over a file comes with the stream layer.
 * A null entry or line is a failed check; any line content is accepted without a crash. */
#pragma once

#include <core/vela_string.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    VelaString* name;
    uint32_t size;
    uint8_t hash[16];
} ResourceManifestEntry;

typedef enum {
    ResourceManifestLineSkip = 0,  /* no entry on this line: read the next */
    ResourceManifestLineEntry = 1, /* entry filled */
    ResourceManifestLineStop = 2,  /* malformed size: the rest of the manifest is not read */
} ResourceManifestLine;

/* Clears the entry, then parses one line (without its LF). */
ResourceManifestLine
resource_manifest_parse_line(ResourceManifestEntry* entry, const char* line, size_t length);

#ifdef __cplusplus
}
#endif
