/* The session file "/ext/.update_session.json": which parts of the package to install, four
 * booleans that default to true. Reading fills in every key that is missing or not a boolean,
 * so the file afterwards holds all four. A null argument is a failed check. */
#pragma once

#include "json_config.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_FILE_PATH "/ext/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

/* Selections from a loaded object (status Ok or Missing), in the file's key order. */
void updater_session_config_from_json(JsonConfig* json, UpdaterSessionConfig* session);
/* Everything selected: what an unreadable session file gives. */
void updater_session_config_select_all(UpdaterSessionConfig* session);

#ifdef __cplusplus
}
#endif
