/* Reading a resource manifest file entry by entry, forwards and backwards, through a buffered
 * file stream (one storage request per 1024 bytes). The returned entry is
 * owned by the reader and overwritten by the next call. Lines longer than
 * RESOURCE_MANIFEST_LINE_MAX bytes are parsed from their first RESOURCE_MANIFEST_LINE_MAX bytes.
 * A malformed size ends the reading in either direction (null). A null reader is a failed check.
 *
 * next() returns the entry of the next line from the position; previous() the entry of the last
 * line that ends before the position, and moves the position to that line's start (so from the
 * end, repeated calls give the entries from the last to the first, then null). */
#pragma once

#include "resource_manifest.h"

#include <stdbool.h>
#include <storage.h>
#include <stream.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_MANIFEST_LINE_MAX 512u

typedef struct {
    Storage* storage;
    Stream* stream;
    VelaString* linebuf;
    ResourceManifestEntry entry;
} ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path);
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
void resource_manifest_rewind(ResourceManifestReader* reader);
/* Moves to the end of the file, where previous() starts. */
void resource_manifest_reader_to_end(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
