/* The session file on the card: read through the JSON configuration (an absent file is created
 * and ends up with all four keys), and deleted after a successful update. Must run on a thread
 * that may call the storage service. */
#pragma once

#include "updater_session.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens for reading and writing (created when absent); the whole text must be readable. */
JsonConfigStatus json_config_open(JsonConfig* config, Storage* storage);
/* Rewrites the file from scratch when an edit is pending; false when that write fails. */
bool json_config_close(JsonConfig* config, Storage* storage);

/* Fills session (everything selected on an error result); the file is rewritten if needed. */
JsonConfigStatus updater_session_config_load(Storage* storage, UpdaterSessionConfig* session);
/* Removes the session file: FSE_OK, also when it does not exist, or the storage's error. */
FS_Error updater_session_config_delete(Storage* storage);

#ifdef __cplusplus
}
#endif
