/*
 * Turns JSON text into a cJSON tree and answers boolean lookups from it, repairing the tree as it
 * goes. A load must give Ok or Missing before a lookup or a print, since both check for a root. A
 * repair sets write_pending, which tells the file layer that the tree no longer matches the text
 * it came from.
 */
#include "json_config.h"

#include <core/check.h>
#include <stdlib.h>
#include <string.h>
#include <update_json.h>

JsonConfig* json_config_alloc(const char* file_path) {
    vela_check(file_path);
    auto* c = static_cast<JsonConfig*>(malloc(sizeof(JsonConfig)));
    c->file_path = vela_string_alloc_set_str(file_path);
    return c;
}

void json_config_free(JsonConfig* c) {
    vela_check(c);
    if (c->root)
        cJSON_Delete(c->root);
    vela_string_free(c->file_path);
    free(c);
}

JsonConfigStatus json_config_load_text(JsonConfig* c, const char* text, size_t size) {
    vela_check(c);
    vela_check(text || !size);
    update_json_init();
    if (c->root) {
        cJSON_Delete(c->root);
        c->root = nullptr;
    }
    // The old tree is already gone here, so after this error root is null and a lookup is a failed
    // check until another load.
    if (size > JSON_CONFIG_MAX_SIZE)
        return JsonConfigStatusError;
    cJSON* root = nullptr;
    if (size) {
        char* copy = static_cast<char*>(malloc(size + 1));
        memcpy(copy, text, size);
        copy[size] = '\0';
        // The last argument makes the parser reject anything but white space after the value,
        // which needs the terminated copy: {} x ends as Missing.
        root = cJSON_ParseWithOpts(copy, nullptr, true);
        free(copy);
    }
    // Valid JSON that is not an object cannot hold the keys: treated as text that is not JSON.
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = nullptr;
    }
    if (root) {
        c->root = root;
        return JsonConfigStatusOk;
    }
    c->root = cJSON_CreateObject();
    c->write_pending = true;
    return JsonConfigStatusMissing;
}

bool json_config_get_bool(JsonConfig* c, const char* key, bool default_value) {
    vela_check(c && c->root && key);
    update_json_init();
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(c->root, key);
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item);
    cJSON* value = cJSON_CreateBool(default_value);
    // Replacing keeps the key's place in the object; the tree owns value afterwards.
    if (item)
        cJSON_ReplaceItemInObjectCaseSensitive(c->root, key, value);
    else
        cJSON_AddItemToObject(c->root, key, value);
    c->write_pending = true;
    return default_value;
}

char* json_config_print(JsonConfig* c) {
    vela_check(c && c->root);
    update_json_init();
    return cJSON_Print(c->root);
}
