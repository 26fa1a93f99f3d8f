#include "resource_manifest_reader.h"

#include <core/check.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kChunk = 128;

// Reads the line starting at start into linebuf (without its LF, cut to the maximum); the start
// of the following line, or the file size at the end.
uint64_t read_line(ResourceManifestReader* r, uint64_t start) {
    vela_string_reset(r->linebuf);
    const uint64_t size = storage_file_size(r->file);
    uint64_t at = start;
    char chunk[kChunk];
    while (at < size) {
        if (!storage_file_seek(r->file, static_cast<uint32_t>(at), true))
            return size;
        const size_t n = storage_file_read(r->file, chunk, kChunk);
        if (n == 0)
            return size; // a card that stops answering ends the file here
        const char* lf = static_cast<const char*>(memchr(chunk, '\n', n));
        const size_t take = lf ? static_cast<size_t>(lf - chunk) : n;
        const size_t room = RESOURCE_MANIFEST_LINE_MAX - vela_string_size(r->linebuf);
        const size_t keep = take < room ? take : room;
        // Terminated before it is appended: the piece is cut out of a bigger buffer.
        char piece[kChunk + 1];
        memcpy(piece, chunk, keep);
        piece[keep] = '\0';
        vela_string_cat_str(r->linebuf, piece);
        if (lf)
            return at + take + 1;
        at += n;
    }
    return size;
}

// Start of the line that ends just before end (end is a line start or the file size).
uint64_t line_start_before(ResourceManifestReader* r, uint64_t end) {
    // Skip the LF that ends the previous line, then look for the one before it.
    uint64_t at = end;
    if (at > 0) {
        char c = 0;
        if (storage_file_seek(r->file, static_cast<uint32_t>(at - 1), true) &&
            storage_file_read(r->file, &c, 1) == 1 && c == '\n')
            --at;
    }
    char chunk[kChunk];
    while (at > 0) {
        const uint64_t from = at > kChunk ? at - kChunk : 0;
        const size_t want = static_cast<size_t>(at - from);
        if (!storage_file_seek(r->file, static_cast<uint32_t>(from), true) ||
            storage_file_read(r->file, chunk, want) != want)
            return 0;
        for (size_t i = want; i > 0; --i)
            if (chunk[i - 1] == '\n')
                return from + i;
        at = from;
    }
    return 0;
}

ResourceManifestLine parse(ResourceManifestReader* r) {
    return resource_manifest_parse_line(
        &r->entry, vela_string_get_cstr(r->linebuf), vela_string_size(r->linebuf));
}

} // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    vela_check(storage);
    auto* r = static_cast<ResourceManifestReader*>(malloc(sizeof(ResourceManifestReader)));
    r->storage = storage;
    r->file = storage_file_alloc(storage);
    r->linebuf = vela_string_alloc();
    r->entry.name = vela_string_alloc();
    return r;
}

void resource_manifest_reader_free(ResourceManifestReader* r) {
    vela_check(r);
    if (storage_file_is_open(r->file))
        storage_file_close(r->file);
    storage_file_free(r->file);
    vela_string_free(r->linebuf);
    vela_string_free(r->entry.name);
    free(r);
}

bool resource_manifest_reader_open(ResourceManifestReader* r, const char* path) {
    vela_check(r && path);
    r->position = 0;
    return storage_file_open(r->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* r) {
    vela_check(r);
    const uint64_t size = storage_file_size(r->file);
    while (r->position < size) {
        r->position = read_line(r, r->position);
        switch (parse(r)) {
        case ResourceManifestLineEntry:
            return &r->entry;
        case ResourceManifestLineStop:
            r->position = size;
            return nullptr;
        case ResourceManifestLineSkip:
            break;
        }
    }
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* r) {
    vela_check(r);
    uint64_t end = r->position;
    while (end > 0) {
        const uint64_t start = line_start_before(r, end);
        read_line(r, start);
        switch (parse(r)) {
        case ResourceManifestLineEntry:
            r->position = start;
            return &r->entry;
        case ResourceManifestLineStop:
            return nullptr;
        case ResourceManifestLineSkip:
            break;
        }
        end = start;
    }
    return nullptr;
}

void resource_manifest_rewind(ResourceManifestReader* r) {
    vela_check(r);
    r->position = 0;
}

void resource_manifest_reader_to_end(ResourceManifestReader* r) {
    vela_check(r);
    r->position = storage_file_size(r->file);
}
