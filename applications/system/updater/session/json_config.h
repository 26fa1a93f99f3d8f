/* A JSON object kept in a file: opened for reading and writing (created when absent), edited in
 * memory through the JSON library, and written back from scratch on close when an edit is
 * pending. An empty file or text that is not JSON gives an empty object (status Missing) and
 * marks it for writing. A text over JSON_CONFIG_MAX_SIZE bytes is an error, so that a huge file
 * cannot exhaust the heap. A null object is a failed check. */
#pragma once

#include <cjson/cJSON.h>
#include <core/vela_string.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JSON_CONFIG_MAX_SIZE 10240u

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

typedef struct {
    VelaString* file_path;
    cJSON* root; /* null until loaded */
    bool write_pending;
} JsonConfig;

JsonConfig* json_config_alloc(const char* file_path);
void json_config_free(JsonConfig* config);

/* Loads the object from text (size bytes, no terminator needed). */
JsonConfigStatus json_config_load_text(JsonConfig* config, const char* text, size_t size);

/* The boolean under key; anything else (missing, another type) puts default_value there as a
 * boolean (replacing the value, or appended at the end) and marks the object for writing. */
bool json_config_get_bool(JsonConfig* config, const char* key, bool default_value);

/* The formatted text that close writes; free with cJSON_free. */
char* json_config_print(JsonConfig* config);

#ifdef __cplusplus
}
#endif
