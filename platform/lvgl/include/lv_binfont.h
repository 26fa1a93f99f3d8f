/* Fonts loaded from files and the built-in fonts.
 * lv_binfont_create reads a binary font file through the file-system drivers (any drive letter;
 * none means 'C') into the toolkit's heap and returns a font in the compiled text-font format:
 * 1, 2, 4 or 8 bits per pixel, bitmaps plain or run-length compressed (unpacked at load), every
 * character-map kind, kerning by pairs or by classes. A file that is missing, truncated, of
 * sub-pixels or otherwise inconsistent, or above 256 KiB, gives a warning
 * log line and NULL; no byte outside what was read is ever looked at. Call from the thread that
 * holds the toolkit (or its lock); a font is freed with lv_binfont_destroy (NULL is ignored). */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_font_t* lv_binfont_create(const char* path);
void lv_binfont_destroy(lv_font_t* font);

/* Built-in bitmap fonts, 1 bit per pixel: printable ASCII, the Latin-1 supplement and
 * Cyrillic. Line heights 9, 11 and 13, base line 2. */
extern const lv_font_t lv_font_mira_regular_5;
extern const lv_font_t lv_font_mira_regular_7;
extern const lv_font_t lv_font_mira_regular_9;

#ifdef __cplusplus
}
#endif
