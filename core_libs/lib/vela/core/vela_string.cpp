// VelaString: a small-string-optimised text container on the core heap.
#include "vela_string.h"
#include "vela_string_i.h"

#include <core/check.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Misuse names the failed expression, as the checks of the container always did.
#define STRING_CHECK(expr)                                                                         \
    do {                                                                                           \
        if (!(expr))                                                                               \
            vela_crash(#expr);                                                                     \
    } while (0)

namespace {

// A non-null ptr is what marks the heap form and so decides which union member is valid. The
// result goes stale once fit moves the text.
char* text(VelaString* s) {
    return s->ptr ? s->ptr : s->u.buffer;
}
const char* text(const VelaString* s) {
    return s->ptr ? s->ptr : s->u.buffer;
}

size_t length(const VelaString* s) {
    return s->ptr ? s->u.heap.size : static_cast<uint8_t>(s->u.buffer[7]);
}

size_t capacity(const VelaString* s) {
    return s->ptr ? s->u.heap.alloc : VELA_STRING_INLINE_CAPACITY;
}

// Also writes the terminator, so callers place the text first and add no NUL themselves. Inline, n
// is at most 6, so the NUL stays clear of the length byte at index 7.
void set_length(VelaString* s, size_t n) {
    STRING_CHECK(n < capacity(s));
    if (s->ptr) {
        s->u.heap.size = static_cast<uint32_t>(n);
    } else {
        s->u.buffer[7] = static_cast<char>(n);
    }
    text(s)[n] = '\0';
}

// Crashes instead of wrapping, since a wrapped sum would make fit reserve too little for the copy
// that follows.
size_t add_sizes(size_t a, size_t b) {
    if (a > SIZE_MAX - b)
        vela_crash("AbortHandler");
    return a + b;
}

// Room for `needed` bytes (NUL included): grows to 1.5 times the need, never shrinks.
void fit(VelaString* s, size_t needed) {
    // A need of 7 bytes still fits inline; a need of 8 gives 8 + 4 = 12 bytes on the heap.
    if (needed <= capacity(s))
        return;
    size_t alloc = add_sizes(needed, needed / 2);
    // Both heap fields are 32 bits wide, so a larger value would be cut off when stored.
    if (alloc > UINT32_MAX)
        vela_crash("AbortHandler");
    if (s->ptr == nullptr) {
        // Length and text must be taken before the heap fields are stored: these share storage
        // with the inline buffer and would overwrite the characters.
        size_t n = length(s);
        char* buffer = static_cast<char*>(malloc(alloc));
        memcpy(buffer, s->u.buffer, n + 1);
        s->ptr = buffer;
        s->u.heap.size = static_cast<uint32_t>(n);
    } else {
        s->ptr = static_cast<char*>(realloc(s->ptr, alloc));
    }
    s->u.heap.alloc = static_cast<uint32_t>(alloc);
}

bool points_into(const VelaString* s, const char* p) {
    const char* base = text(s);
    return p >= base && p < base + capacity(s);
}

// src may lie inside the string's own text: with "abcdef" and src at offset 2, n is 4, and the
// overlapping move followed by set_length leaves "cdef".
void assign(VelaString* s, const char* src, size_t n) {
    if (points_into(s, src)) {
        memmove(text(s), src, n); // a part of itself: already fits
    } else {
        fit(s, add_sizes(n, 1));
        memcpy(text(s), src, n);
    }
    set_length(s, n);
}

// The source may be the string itself. As fit can move the buffer, src is then kept as an offset
// and rebuilt afterwards. For "abcd" appended to itself, old and n are 4, the need is 9, and the
// text moves to a 13-byte heap buffer.
void append(VelaString* s, const char* src, size_t n) {
    size_t old = length(s);
    if (points_into(s, src)) {
        size_t offset = static_cast<size_t>(src - text(s));
        fit(s, add_sizes(add_sizes(old, n), 1));
        src = text(s) + offset;
    } else {
        fit(s, add_sizes(add_sizes(old, n), 1));
    }
    memmove(text(s) + old, src, n);
    set_length(s, old + n);
}

// Null is tested first because the later checks dereference s, and the length before the
// terminator because it serves as the index.
void check_invariant(const VelaString* s) {
    STRING_CHECK(s != nullptr);
    STRING_CHECK(length(s) < capacity(s));
    STRING_CHECK(text(s)[length(s)] == '\0');
}

} // namespace

extern "C" {

size_t vela_string_capacity(const VelaString* string) {
    check_invariant(string);
    return capacity(string);
}

bool vela_string_is_inline(const VelaString* string) {
    check_invariant(string);
    return string->ptr == nullptr;
}

VelaString* vela_string_alloc(void) {
    // Zero-filled by the heap: the empty inline form.
    return static_cast<VelaString*>(malloc(sizeof(VelaString)));
}

VelaString* vela_string_alloc_set_str(const char* cstr) {
    VelaString* string = vela_string_alloc();
    vela_string_set_str(string, cstr);
    return string;
}

VelaString* vela_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VelaString* string = vela_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

VelaString* vela_string_alloc_vprintf(const char* format, va_list args) {
    VelaString* string = vela_string_alloc();
    vela_string_vprintf(string, format, args);
    return string;
}

// An inline string has a null ptr, which free ignores, so both forms take the same path.
void vela_string_free(VelaString* string) {
    check_invariant(string);
    free(string->ptr);
    free(string);
}

void vela_string_reset(VelaString* string) {
    check_invariant(string);
    free(string->ptr);
    memset(string, 0, sizeof(*string));
}

// alloc counts the NUL, so room for 20 characters takes 21; text and length stay as they are.
void vela_string_reserve(VelaString* string, size_t alloc) {
    check_invariant(string);
    fit(string, alloc);
}

void vela_string_set(VelaString* string, const VelaString* source) {
    check_invariant(string);
    check_invariant(source);
    if (string == source)
        return;
    assign(string, text(source), length(source));
}

void vela_string_set_str(VelaString* string, const char* cstr) {
    check_invariant(string);
    STRING_CHECK(cstr != nullptr);
    assign(string, cstr, strlen(cstr));
}

// strnlen reads at most n bytes, so cstr needs no NUL if it holds at least n characters; a shorter
// text ends at its NUL.
void vela_string_set_strn(VelaString* string, const char* cstr, size_t n) {
    check_invariant(string);
    STRING_CHECK(cstr != nullptr);
    assign(string, cstr, strnlen(cstr, n));
}

void vela_string_cat(VelaString* string, const VelaString* tail) {
    check_invariant(string);
    check_invariant(tail);
    append(string, text(tail), length(tail));
}

void vela_string_cat_str(VelaString* string, const char* cstr) {
    check_invariant(string);
    STRING_CHECK(cstr != nullptr);
    append(string, cstr, strlen(cstr));
}

void vela_string_push_back(VelaString* string, char c) {
    check_invariant(string);
    append(string, &c, 1);
}

int vela_string_printf(VelaString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vela_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int vela_string_vprintf(VelaString* string, const char* format, va_list args) {
    check_invariant(string);
    STRING_CHECK(format != nullptr);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int size = vsnprintf(text(string), capacity(string), format, args);
    // vsnprintf returns the full length without the NUL, so a result equal to the capacity was
    // already cut short. From an inline string, 10 characters make fit allocate 11 + 5 = 16 bytes
    // before the text is formatted again.
    if (size >= 0 && static_cast<size_t>(size) >= capacity(string)) {
        fit(string, add_sizes(static_cast<size_t>(size), 1));
        int second = vsnprintf(text(string), capacity(string), format, again);
        STRING_CHECK(second == size);
    }
    va_end(again);
    set_length(string, size < 0 ? 0 : static_cast<size_t>(size));
    return size;
}

int vela_string_cat_printf(VelaString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vela_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

// Formatting goes to a temporary string, so arguments may point into the destination's own text,
// which stays untouched until the append. On a formatting error the temporary is empty and the
// append adds nothing.
int vela_string_cat_vprintf(VelaString* string, const char* format, va_list args) {
    check_invariant(string);
    VelaString* formatted = vela_string_alloc();
    int result = vela_string_vprintf(formatted, format, args);
    vela_string_cat(string, formatted);
    vela_string_free(formatted);
    return result;
}

const char* vela_string_get_cstr(const VelaString* string) {
    check_invariant(string);
    return text(string);
}

size_t vela_string_size(const VelaString* string) {
    check_invariant(string);
    return length(string);
}

bool vela_string_empty(const VelaString* string) {
    check_invariant(string);
    return length(string) == 0;
}

char vela_string_get_char(const VelaString* string, size_t index) {
    check_invariant(string);
    STRING_CHECK(index < length(string));
    return text(string)[index];
}

int vela_string_cmp(const VelaString* string1, const VelaString* string2) {
    check_invariant(string1);
    check_invariant(string2);
    return strcmp(text(string1), text(string2));
}

int vela_string_cmp_str(const VelaString* string, const char* cstr) {
    check_invariant(string);
    STRING_CHECK(cstr != nullptr);
    return strcmp(text(string), cstr);
}

// strncmp stops at the text's NUL, so a prefix longer than the text fails without reading past the
// end; an empty prefix matches.
bool vela_string_start_with_str(const VelaString* string, const char* start) {
    check_invariant(string);
    STRING_CHECK(start != nullptr);
    return strncmp(text(string), start, strlen(start)) == 0;
}

bool vela_string_end_with_str(const VelaString* string, const char* end) {
    check_invariant(string);
    STRING_CHECK(end != nullptr);
    size_t n = strlen(end);
    size_t size = length(string);
    // The length test comes first to keep size - n from wrapping.
    return n <= size && memcmp(text(string) + size - n, end, n) == 0;
}

// start may equal the length, where the scan sees only the terminator. strchr can match that too,
// so searching for a NUL character returns a position, not VELA_STRING_FAILURE.
size_t vela_string_search_char(const VelaString* string, char c, size_t start) {
    check_invariant(string);
    STRING_CHECK(start <= length(string));
    const char* found = strchr(text(string) + start, c);
    return found ? static_cast<size_t>(found - text(string)) : VELA_STRING_FAILURE;
}

size_t vela_string_search_rchar(const VelaString* string, char c, size_t start) {
    check_invariant(string);
    STRING_CHECK(start <= length(string));
    const char* found = strrchr(text(string) + start, c);
    return found ? static_cast<size_t>(found - text(string)) : VELA_STRING_FAILURE;
}

size_t vela_string_search_str(const VelaString* string, const char* needle, size_t start) {
    check_invariant(string);
    STRING_CHECK(needle != nullptr);
    STRING_CHECK(start <= length(string));
    const char* found = strstr(text(string) + start, needle);
    return found ? static_cast<size_t>(found - text(string)) : VELA_STRING_FAILURE;
}

// Cuts by moving the terminator; a heap buffer keeps its capacity.
void vela_string_left(VelaString* string, size_t index) {
    check_invariant(string);
    if (index < length(string))
        set_length(string, index);
}

void vela_string_right(VelaString* string, size_t index) {
    check_invariant(string);
    size_t size = length(string);
    if (index >= size) {
        set_length(string, 0);
        return;
    }
    // The ranges can overlap, hence memmove: removing 2 from "abcdef" moves 4 characters down, and
    // set_length ends the text after them.
    memmove(text(string), text(string) + index, size - index);
    set_length(string, size - index);
}

void vela_string_trim(VelaString* string, const char* chars) {
    check_invariant(string);
    STRING_CHECK(chars != nullptr);
    char* t = text(string);
    size_t size = length(string);
    size_t first = 0;
    while (first < size && strchr(chars, t[first]) != nullptr)
        first++;
    // last is one past the final kept character and stops at first, so a text made wholly of
    // trimmed characters gets length 0. For " ab " with a space in chars, first is 1, last is 3
    // and 2 characters remain.
    size_t last = size;
    while (last > first && strchr(chars, t[last - 1]) != nullptr)
        last--;
    memmove(t, t + first, last - first);
    set_length(string, last - first);
}

void vela_string_replace_at(VelaString* string, size_t pos, size_t len, const char* text_in) {
    check_invariant(string);
    STRING_CHECK(text_in != nullptr);
    size_t size = length(string);
    // Comparing len with size - pos avoids a pos + len that could wrap; pos equal to the length
    // inserts at the end.
    STRING_CHECK(pos <= size && len <= size - pos);

    // A replacement taken from the string itself is copied out first, because fit may move the
    // buffer and the tail move may overwrite it.
    VelaString* copy = nullptr;
    if (points_into(string, text_in)) {
        copy = vela_string_alloc_set_str(text_in);
        text_in = text(copy);
    }
    size_t n = strlen(text_in);
    size_t new_size = add_sizes(size - len, n);
    fit(string, add_sizes(new_size, 1));
    char* t = text(string);
    // The tail moves before the new text is written, or a longer replacement would overwrite it.
    // With "abcdef", pos 2, len 3 and "XY", the "f" moves from index 5 to 4 and the result is
    // "abXYf".
    memmove(t + pos + n, t + pos + len, size - pos - len);
    memcpy(t + pos, text_in, n);
    set_length(string, new_size);
    if (copy)
        vela_string_free(copy);
}

} // extern "C"
