#include "resource_manifest_reader.h"

#include <buffered_file_stream.h>
#include <core/check.h>
#include <stdlib.h>

namespace {

// One line from the position into linebuf (its LF kept, CRs dropped), cut to the maximum; false
// at the end of the file.
bool read_line(ResourceManifestReader* r) {
    if (!stream_read_line(r->stream, r->linebuf))
        return false;
    if (vela_string_size(r->linebuf) > RESOURCE_MANIFEST_LINE_MAX)
        vela_string_left(r->linebuf, RESOURCE_MANIFEST_LINE_MAX);
    return true;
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
    r->stream = buffered_file_stream_alloc(storage);
    r->linebuf = vela_string_alloc();
    r->entry.type = ResourceManifestEntryTypeUnknown;
    r->entry.name = vela_string_alloc();
    r->entry.size = 0;
    for (uint8_t& b : r->entry.hash)
        b = 0;
    return r;
}

void resource_manifest_reader_free(ResourceManifestReader* r) {
    vela_check(r);
    vela_string_free(r->linebuf);
    vela_string_free(r->entry.name);
    buffered_file_stream_close(r->stream);
    stream_free(r->stream);
    free(r);
}

bool resource_manifest_reader_open(ResourceManifestReader* r, const char* path) {
    vela_check(r && path);
    return buffered_file_stream_open(r->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* r) {
    vela_check(r);
    while (read_line(r)) {
        switch (parse(r)) {
        case ResourceManifestLineEntry:
            return &r->entry;
        case ResourceManifestLineStop:
            stream_seek(r->stream, 0, StreamOffsetFromEnd);
            return nullptr;
        case ResourceManifestLineSkip:
            break;
        }
    }
    return nullptr;
}

// Line by line backwards: the start of the line that ends before the position is one past the
// last LF before the position's previous byte (that byte is the line's own LF, if it has one),
// or the start of the file. A line without an entry is stepped over, so skipped lines never
// bring back an entry already returned.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* r) {
    vela_check(r);
    size_t end = stream_tell(r->stream);
    while (end > 0) {
        if (!stream_seek(r->stream, int32_t(end - 1), StreamOffsetFromStart))
            return nullptr;
        const size_t start = stream_seek_to_char(r->stream, '\n', StreamDirectionBackward)
                                 ? stream_tell(r->stream) + 1
                                 : 0;
        if (!stream_seek(r->stream, int32_t(start), StreamOffsetFromStart) || !read_line(r))
            return nullptr;
        switch (parse(r)) {
        case ResourceManifestLineEntry:
            stream_seek(r->stream, int32_t(start), StreamOffsetFromStart);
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
    stream_rewind(r->stream);
}

void resource_manifest_reader_to_end(ResourceManifestReader* r) {
    vela_check(r);
    stream_seek(r->stream, 0, StreamOffsetFromEnd);
}
