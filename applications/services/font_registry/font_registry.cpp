// Fonts by path: a string map of loaded fonts under one mutex, counted references, and one
// eviction pass after every change that keeps at most 8 unreferenced fonts.
#include "font_registry_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <stdlib.h>
#include <string.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop

namespace {

// Hands out shared font pointers by path and counts the references held on each file font. A load
// tries the built-in table, then the map, and only then the file, whose font enters the map with
// one reference. An unload finds the entry by its pointer and lowers the count; at 0 the font
// stays loaded for reuse until an eviction pass picks it. The mutex is held around map access
// because inserting and deleting can move entries.
constexpr const char* TAG = "FontRegistry";

const FontRegistryBaked baked_fonts[] = {
    {"/ext/apps_assets/shared/fonts/mira_regular_5.font", &lv_font_mira_regular_5},
    {"/ext/apps_assets/shared/fonts/mira_regular_9.font", &lv_font_mira_regular_9},
    {"/ext/apps_assets/shared/fonts/mira_regular_7.font", &lv_font_mira_regular_7},
};

const lv_font_t* baked_by_path(const char* path) {
    for (const FontRegistryBaked& b : baked_fonts)
        if (strcmp(b.simulated_path, path) == 0)
            return b.font;
    return nullptr;
}

bool is_baked(const lv_font_t* font) {
    for (const FontRegistryBaked& b : baked_fonts)
        if (b.font == font)
            return true;
    return false;
}

void lock(FontRegistry* r) {
    vela_check(vela_mutex_acquire(r->mutex, VelaWaitForever) == VelaStatusOk);
}

void unlock(FontRegistry* r) {
    vela_check(vela_mutex_release(r->mutex) == VelaStatusOk);
}

// With the mutex held: the least recently used font without references goes while more than
// the cache's share are loaded; one per pass.
void evict_one(FontRegistry* r) {
    // Eight fonts may stay. With nine, one unreferenced font goes; if all nine are in use nothing
    // does, and the map stays above the limit until a later pass.
    if (shlenu(r->loaded_fonts) <= FONT_REGISTRY_CACHE_FONTS)
        return;
    ptrdiff_t oldest = -1;
    for (ptrdiff_t i = 0; i < shlen(r->loaded_fonts); i++) {
        const FontRegistryLoadedFont& f = r->loaded_fonts[i].value;
        // Fonts in use are skipped however old they are. Of two unreferenced fonts stamped 4 and
        // 7, the one stamped 4 is chosen.
        if (f.references == 0 &&
            (oldest < 0 || f.last_access < r->loaded_fonts[oldest].value.last_access))
            oldest = i;
    }
    if (oldest < 0)
        return;
    FontRegistryEntry& e = r->loaded_fonts[oldest];
    vela_log_print_format(VelaLogLevelTrace, TAG, "Font \"%s\": evicting from cache", e.key);
    lv_binfont_destroy(e.value.loaded_data);
    // Deleting frees the copied key and moves the last entry into the gap, so e must not be used
    // after this.
    vela_check(shdel(r->loaded_fonts, e.key));
}

// The card path of a toolkit path: without its drive letter.
const char* storage_path(const char* path) {
    // "X:/a" becomes "/a". Testing the first character first keeps an empty path from being read
    // past its end.
    return path[0] != '\0' && path[1] == ':' ? path + 2 : path;
}

} // namespace

FontRegistry* font_registry_alloc(void) {
    auto* r = static_cast<FontRegistry*>(calloc(1, sizeof(FontRegistry)));
    r->storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    r->mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    // Key copying has to be chosen before the first insert; the caller's font_path then need not
    // outlive the load.
    sh_new_strdup(r->loaded_fonts);
    return r;
}

extern "C" {

int font_registry_startup(void* arg) {
    (void)arg;
    vela_record_create(RECORD_FONT_REGISTRY, font_registry_alloc());
    return 0;
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    vela_check(registry);
    vela_check(font_path);
    lock(registry);
    const lv_font_t* font = baked_by_path(font_path);
    if (font) {
        vela_log_print_format(VelaLogLevelTrace, TAG, "Font \"%s\": baked", font_path);
        unlock(registry);
        return font;
    }
    ptrdiff_t i = shgeti(registry->loaded_fonts, font_path);
    if (i >= 0) {
        FontRegistryLoadedFont& f = registry->loaded_fonts[i].value;
        f.references++;
        // Only a load renews the stamp, an unload does not, so a font's age counts from its last
        // load.
        f.last_access = ++registry->access_counter;
        vela_log_print_format(
            VelaLogLevelTrace, TAG, "Font \"%s\": references=%zu (+1)", font_path, f.references);
        font = f.loaded_data;
        unlock(registry);
        return font;
    }
    // The mutex stays held during the file read, so a second thread asking for the same path waits
    // and then finds the entry instead of loading it twice.
    lv_font_t* loaded = lv_binfont_create(font_path);
    if (!loaded) {
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "Font \"%s\" failed to load, using default", font_path);
        unlock(registry);
        return &lv_font_mira_regular_5;
    }
    FontRegistryLoadedFont entry = {loaded, 1, ++registry->access_counter, 0};
    shput(registry->loaded_fonts, font_path, entry);
    vela_log_print_format(
        VelaLogLevelTrace, TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
    // The new font has a reference, so the pass never takes it.
    evict_one(registry);
    FileInfo info = {};
    if (storage_common_stat(registry->storage, storage_path(font_path), &info) == FSE_OK) {
        // Looked up again because the eviction may have moved the entry: with nine fonts, deleting
        // index 2 moves index 8 there. If the stat fails, the size stays 0.
        i = shgeti(registry->loaded_fonts, font_path);
        registry->loaded_fonts[i].value.estimated_memory_size = (size_t)info.size;
    }
    unlock(registry);
    return loaded;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    vela_check(registry);
    vela_check(font);
    if (is_baked(font))
        return;
    lock(registry);
    ptrdiff_t found = -1;
    for (ptrdiff_t i = 0; i < shlen(registry->loaded_fonts); i++)
        if (registry->loaded_fonts[i].value.loaded_data == font)
            found = i;
    if (found < 0)
        vela_crash("Font provided to `unload` is not loaded in this FontRegistry");
    FontRegistryEntry& e = registry->loaded_fonts[found];
    // A font whose references are all given back is cached, never counted below zero.
    vela_check(e.value.references > 0);
    e.value.references--;
    vela_log_print_format(
        VelaLogLevelTrace, TAG, "Font \"%s\": references=%zu (-1)", e.key, e.value.references);
    // This may destroy the very font just given back, so the caller must not use its pointer after
    // its last unload.
    evict_one(registry);
    unlock(registry);
}

} // extern "C"
