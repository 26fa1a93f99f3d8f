/*
 * Routes cJSON's allocations through malloc and free by installing two thin wrappers as its hooks.
 */
#include "update_json.h"

#include <cjson/cJSON.h>
#include <stdlib.h>

namespace {

void* json_malloc(size_t size) {
    return malloc(size);
}

void json_free(void* p) {
    free(p);
}

} // namespace

void update_json_init(void) {
    cJSON_Hooks hooks = {json_malloc, json_free};
    cJSON_InitHooks(&hooks);
}
