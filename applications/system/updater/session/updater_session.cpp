/*
 * Fills the four install selections, either all true or from a JSON object, where a lookup may
 * also put its default back into the object.
 */
#include "updater_session.h"

#include <core/check.h>

void updater_session_config_select_all(UpdaterSessionConfig* s) {
    vela_check(s);
    *s = {true, true, true, true};
}

// On an empty object the order of these calls becomes the key order of the file.
void updater_session_config_from_json(JsonConfig* json, UpdaterSessionConfig* s) {
    vela_check(json && s);
    s->do_update_u5_firmware = json_config_get_bool(json, "do_update_u5_firmware", true);
    s->do_update_917_firmware = json_config_get_bool(json, "do_update_917_firmware", true);
    s->do_update_917_radio_stack = json_config_get_bool(json, "do_update_917_radio_stack", true);
    s->do_update_resources = json_config_get_bool(json, "do_update_resources", true);
}
