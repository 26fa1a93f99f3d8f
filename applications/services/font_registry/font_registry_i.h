/* The registry's records, for the registry and its tests. */
#pragma once

#include "font_registry.h"

#include <core/mutex.h>
#include <storage.h>

#include <stddef.h>

/* More cached fonts than this and an unreferenced one is evicted. */
#define FONT_REGISTRY_CACHE_FONTS 8

typedef struct {
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;           /* access_counter at its last load or reuse */
    size_t estimated_memory_size; /* the file's size */
} FontRegistryLoadedFont;

typedef struct {
    char* key;
    FontRegistryLoadedFont value;
} FontRegistryEntry;

struct FontRegistry {
    Storage* storage;
    VelaMutex* mutex;
    FontRegistryEntry* loaded_fonts; /* stb_ds string map, keys copied */
    size_t access_counter;
};

typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

FontRegistry* font_registry_alloc(void);
