/*
 * Moves the session selections between the card and a JsonConfig. Loading opens the file, parses
 * its text, copies the selections out and then closes, which writes back the keys that reading had
 * to fill in. Between open and close the file itself is not held open: the object in memory and
 * its write_pending flag carry the state.
 */
#include "updater_session_file.h"

#include <core/check.h>
#include <stdlib.h>
#include <string.h>

JsonConfigStatus json_config_open(JsonConfig* c, Storage* storage) {
    vela_check(c && storage);
    File* file = storage_file_alloc(storage);
    // Stays at error unless the size is within the limit and the whole text was read; only then
    // does the parser decide.
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(
            file, vela_string_get_cstr(c->file_path), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        const uint64_t size = storage_file_size(file);
        if (size <= JSON_CONFIG_MAX_SIZE) {
            // The extra byte keeps the request above zero for an empty file, whose read of 0 bytes
            // then matches its size and reaches the parser.
            char* text = static_cast<char*>(malloc(size + 1));
            if (storage_file_read(file, text, size) == size)
                status = json_config_load_text(c, text, size);
            free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    return status;
}

bool json_config_close(JsonConfig* c, Storage* storage) {
    vela_check(c && storage);
    if (!c->write_pending || !c->root)
        return true;
    char* text = json_config_print(c);
    const size_t size = strlen(text);
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(
                  file, vela_string_get_cstr(c->file_path), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, size) == size;
    if (storage_file_is_open(file))
        ok = storage_file_close(file) && ok;
    storage_file_free(file);
    cJSON_free(text);
    // A failed write leaves the edit pending, so another close tries again.
    c->write_pending = !ok;
    return ok;
}

JsonConfigStatus updater_session_config_load(Storage* storage, UpdaterSessionConfig* session) {
    vela_check(storage && session);
    JsonConfig* json = json_config_alloc(UPDATER_SESSION_FILE_PATH);
    const JsonConfigStatus status = json_config_open(json, storage);
    // On an error the file is not rewritten, so text that could not be read or was too large stays
    // as it was.
    if (status == JsonConfigStatusError) {
        updater_session_config_select_all(session);
    } else {
        updater_session_config_from_json(json, session);
        // The result of the write is not passed on: the selections in session are valid even if
        // the file could not be completed.
        json_config_close(json, storage);
    }
    json_config_free(json);
    return status;
}

FS_Error updater_session_config_delete(Storage* storage) {
    vela_check(storage);
    const FS_Error e = storage_common_remove(storage, UPDATER_SESSION_FILE_PATH);
    return e == FSE_NOT_EXIST ? FSE_OK : e;
}
