/* VelaString: a growable, NUL-terminated text on the core heap, with printf-style formatting.
 * Texts of up to 6 characters live inside the object; longer ones in a heap buffer that grows
 * to 1.5 times what is needed and shrinks only through vela_string_reset.
 * Callers: any thread (one thread per string at a time), never an interrupt (the heap's rule).
 * A null string or text, a position beyond the text or a broken invariant crashes with the failed
 * expression as message; memory exhaustion is the heap's "out of memory" crash. Search functions
 * return VELA_STRING_FAILURE (all bits set) when nothing is found. */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaString VelaString;

#define VELA_STRING_FAILURE ((size_t)-1)

VelaString* vela_string_alloc(void);
VelaString* vela_string_alloc_set_str(const char* cstr);
VelaString* vela_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VelaString* vela_string_alloc_vprintf(const char* format, va_list args);
void vela_string_free(VelaString* string);

void vela_string_reset(VelaString* string);
void vela_string_reserve(VelaString* string, size_t alloc);

void vela_string_set(VelaString* string, const VelaString* source);
void vela_string_set_str(VelaString* string, const char* cstr);
void vela_string_set_strn(VelaString* string, const char* cstr, size_t n);

void vela_string_cat(VelaString* string, const VelaString* tail);
void vela_string_cat_str(VelaString* string, const char* cstr);
void vela_string_push_back(VelaString* string, char c);

/* Characters written, or negative on a formatting error (the text is then left empty). */
int vela_string_printf(VelaString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vela_string_vprintf(VelaString* string, const char* format, va_list args);
/* Characters appended, or negative on a formatting error (the text is then left empty). */
int vela_string_cat_printf(VelaString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vela_string_cat_vprintf(VelaString* string, const char* format, va_list args);

/* Valid until the next change of the string. */
const char* vela_string_get_cstr(const VelaString* string);
size_t vela_string_size(const VelaString* string);
bool vela_string_empty(const VelaString* string);
char vela_string_get_char(const VelaString* string, size_t index);

int vela_string_cmp(const VelaString* string1, const VelaString* string2);
int vela_string_cmp_str(const VelaString* string, const char* cstr);
bool vela_string_start_with_str(const VelaString* string, const char* start);
bool vela_string_end_with_str(const VelaString* string, const char* end);

/* First position at or after `start` (start at most the length). */
size_t vela_string_search_char(const VelaString* string, char c, size_t start);
/* Last position at or after `start`. */
size_t vela_string_search_rchar(const VelaString* string, char c, size_t start);
size_t vela_string_search_str(const VelaString* string, const char* needle, size_t start);

/* Keeps the first `index` characters (no change when index is not below the length). */
void vela_string_left(VelaString* string, size_t index);
/* Removes the first `index` characters (empties the text when index is not below the length). */
void vela_string_right(VelaString* string, size_t index);
/* Removes leading and trailing characters that occur in `chars`. */
void vela_string_trim(VelaString* string, const char* chars);
/* Replaces the `len` characters at `pos` by `text`; pos + len at most the length. */
void vela_string_replace_at(VelaString* string, size_t pos, size_t len, const char* text);

#ifdef __cplusplus
}
#endif
