/*
 * Edits paths as plain text, with path_cleanup as the shared first step, so the other functions
 * work on a path without trailing slashes.
 */
#include "path.h"

#include <core/check.h>

namespace {
const char blanks[] = " \n\r\t";
}

void path_cleanup(VelaString* path) {
    vela_check(path);
    vela_string_trim(path, blanks);
    size_t size = vela_string_size(path);
    // A lone "/" becomes empty; path_append then puts the slash back, giving "/a" for suffix "a".
    while (size > 0 && vela_string_get_char(path, size - 1) == '/')
        size--;
    vela_string_left(path, size);
}

void path_extract_dirname(const char* path, VelaString* dirname) {
    vela_check(path && dirname);
    vela_string_set_str(dirname, path);
    path_cleanup(dirname);
    // After the clean-up "/ext/a/" has its last slash at 4 and is cut to "/ext".
    size_t slash = vela_string_search_rchar(dirname, '/', 0);
    if (slash != VELA_STRING_FAILURE)
        vela_string_left(dirname, slash);
}

void path_append(VelaString* path, const char* suffix) {
    vela_check(path && suffix);
    path_cleanup(path);
    VelaString* tail = vela_string_alloc_set_str(suffix);
    // Blanks go first, or they would shield the slashes.
    vela_string_trim(tail, blanks);
    vela_string_trim(tail, "/");
    vela_string_cat_printf(path, "/%s", vela_string_get_cstr(tail));
    vela_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VelaString* out_path) {
    vela_check(path && suffix && out_path);
    vela_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
