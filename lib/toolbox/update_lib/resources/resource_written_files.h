/* The files an unpack wrote, each with its size and the MD5 of the bytes as they went to the card,
 * and their check against the file lines of a resource manifest: every file the manifest lists
 * must have been written with its size and MD5. Names compare as the card does (ASCII case
 * ignored, empty and "." components dropped). One list per unpack, on one thread; a null list,
 * name or reader is a failed check. Mismatches are outside input: logged, returned as false. */
#pragma once

#include "resource_manifest_reader.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ResourceWrittenFiles ResourceWrittenFiles;

ResourceWrittenFiles* resource_written_files_alloc(void);
void resource_written_files_free(ResourceWrittenFiles* files);
/* A file written again replaces what was noted for it. */
void resource_written_files_add(
    ResourceWrittenFiles* files, const char* name, uint32_t size, const uint8_t md5[16]);
bool resource_written_files_contains(ResourceWrittenFiles* files, const char* name);
/* Reads the manifest from its start; false when a file line names a file not written, or one
 * whose size or MD5 differs (each logged at error level, tag "ResCheck"). */
bool resource_written_files_check(ResourceWrittenFiles* files, ResourceManifestReader* manifest);

#ifdef __cplusplus
}
#endif
