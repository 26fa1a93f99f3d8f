#include "resource_written_files.h"

#include <core/check.h>
#include <core/log.h>
#include <stdlib.h>
#include <string.h>

#define TAG "ResCheck"

struct WrittenFile {
    WrittenFile* next;
    uint32_t size;
    uint8_t md5[16];
    char name[]; /* normalised, NUL-terminated */
};

struct ResourceWrittenFiles {
    WrittenFile* first;
    WrittenFile* last;
    WrittenFile* cursor; /* where the last lookup matched: manifests list files in archive order */
};

namespace {

bool separator(char c) {
    return c == '/' || c == '\\';
}

// The name without empty and "." components, joined by "/".
void normalise(const char* name, VelaString* out) {
    vela_string_reset(out);
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && !separator(*end))
            end++;
        const size_t len = size_t(end - p);
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            if (!vela_string_empty(out))
                vela_string_push_back(out, '/');
            for (const char* c = p; c < end; c++)
                vela_string_push_back(out, *c);
        }
        p = *end ? end + 1 : end;
    }
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}

// Searches from the node after the cursor round to the cursor itself.
WrittenFile* find(ResourceWrittenFiles* files, const char* normalised) {
    WrittenFile* start = files->cursor && files->cursor->next ? files->cursor->next : files->first;
    WrittenFile* f = start;
    while (f) {
        if (same_name(f->name, normalised)) {
            files->cursor = f;
            return f;
        }
        f = f->next ? f->next : files->first;
        if (f == start)
            break;
    }
    return nullptr;
}

void hex(const uint8_t md5[16], char out[33]) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; i++) {
        out[2 * i] = digits[md5[i] >> 4];
        out[2 * i + 1] = digits[md5[i] & 15];
    }
    out[32] = '\0';
}

} // namespace

ResourceWrittenFiles* resource_written_files_alloc(void) {
    return static_cast<ResourceWrittenFiles*>(malloc(sizeof(ResourceWrittenFiles)));
}

void resource_written_files_free(ResourceWrittenFiles* files) {
    vela_check(files);
    for (WrittenFile* f = files->first; f;) {
        WrittenFile* next = f->next;
        free(f);
        f = next;
    }
    free(files);
}

void resource_written_files_add(
    ResourceWrittenFiles* files, const char* name, uint32_t size, const uint8_t md5[16]) {
    vela_check(files && name && md5);
    VelaString* n = vela_string_alloc();
    normalise(name, n);
    WrittenFile* f = find(files, vela_string_get_cstr(n));
    if (!f) {
        const size_t length = vela_string_size(n);
        f = static_cast<WrittenFile*>(malloc(sizeof(WrittenFile) + length + 1));
        f->next = nullptr;
        memcpy(f->name, vela_string_get_cstr(n), length + 1);
        if (files->last)
            files->last->next = f;
        else
            files->first = f;
        files->last = f;
        files->cursor = f;
    }
    f->size = size;
    memcpy(f->md5, md5, sizeof f->md5);
    vela_string_free(n);
}

bool resource_written_files_contains(ResourceWrittenFiles* files, const char* name) {
    vela_check(files && name);
    VelaString* n = vela_string_alloc();
    normalise(name, n);
    const bool found = find(files, vela_string_get_cstr(n)) != nullptr;
    vela_string_free(n);
    return found;
}

bool resource_written_files_check(ResourceWrittenFiles* files, ResourceManifestReader* manifest) {
    vela_check(files && manifest);
    resource_manifest_rewind(manifest);
    VelaString* n = vela_string_alloc();
    bool ok = true;
    uint32_t checked = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(manifest));) {
        if (e->type != ResourceManifestEntryTypeFile)
            continue;
        normalise(vela_string_get_cstr(e->name), n);
        const WrittenFile* f = find(files, vela_string_get_cstr(n));
        if (!f) {
            vela_log_print_format(
                VelaLogLevelError, TAG, "%s: listed, not in the archive", vela_string_get_cstr(n));
            ok = false;
        } else if (f->size != e->size) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "%s: %lu bytes written, %lu listed",
                f->name,
                (unsigned long)f->size,
                (unsigned long)e->size);
            ok = false;
        } else if (memcmp(f->md5, e->hash, sizeof f->md5) != 0) {
            char got[33], want[33];
            hex(f->md5, got);
            hex(e->hash, want);
            vela_log_print_format(
                VelaLogLevelError, TAG, "%s: MD5 %s written, %s listed", f->name, got, want);
            ok = false;
        }
        ++checked;
    }
    vela_string_free(n);
    vela_log_print_format(
        ok ? VelaLogLevelInfo : VelaLogLevelError,
        TAG,
        "%lu files checked against the manifest: %s",
        (unsigned long)checked,
        ok ? "all match" : "mismatch");
    return ok;
}
