/* The font registry: fonts shared by every GUI user, named by their storage path. A font file is
 * loaded once with the toolkit's binary font loader, counted per load, and kept after its last
 * user has gone while at most 8 fonts are cached; the least recently used unreferenced font is
 * destroyed when more are. Three built-in fonts answer to their simulated paths without any file
 * access and stand in for a font that cannot be loaded (with a warning), so a load never returns
 * NULL. Created once by the start-up hook font_registry_startup, published as the record
 * "font_registry" and never freed.
 * Any thread may call (never an interrupt); callers other than the GUI thread hold the GUI lock
 * as every toolkit user does. Null arguments, a mutex failure and the unload of a font this
 * registry did not hand out are failed checks (the last with its own message). */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

/* Start-up hook: creates the registry and publishes it; returns 0. */
int font_registry_startup(void* arg);

/* A font for font_path, one more reference when it comes from a file. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);
/* Gives back one reference of a font from font_registry_load_font (built-in fonts: nothing). */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

#ifdef __cplusplus
}
#endif
