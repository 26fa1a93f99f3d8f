/* Path text helpers over VelaString: clean-up, directory part, joining. They only edit text; no
 * file system is touched. Null arguments fail vela_check. Callers: any thread (the strings are
 * on the heap), never an interrupt. */
#pragma once

#include <core/vela_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trims spaces, LF, CR and TAB at both ends, then every trailing "/". */
void path_cleanup(VelaString* path);
/* path cleaned up and cut before its last "/"; a path without "/" is returned whole. */
void path_extract_dirname(const char* path, VelaString* dirname);
/* Cleans up path and appends "/" and suffix (trimmed of blanks, then of "/" at both ends). */
void path_append(VelaString* path, const char* suffix);
/* out_path = path, then path_append. */
void path_concat(const char* path, const char* suffix, VelaString* out_path);

#ifdef __cplusplus
}
#endif
