// The session file over any text: no crash; after reading, the object holds all four keys as
// booleans, and its printed text reads back to the same selections without a rewrite.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <json_config.h>
#include <updater_session.h>

namespace {

bool same(const UpdaterSessionConfig& a, const UpdaterSessionConfig& b) {
    return a.do_update_u5_firmware == b.do_update_u5_firmware &&
           a.do_update_917_firmware == b.do_update_917_firmware &&
           a.do_update_917_radio_stack == b.do_update_917_radio_stack &&
           a.do_update_resources == b.do_update_resources;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = size ? reinterpret_cast<const char*>(data) : "";
    JsonConfig* json = json_config_alloc(UPDATER_SESSION_FILE_PATH);
    UpdaterSessionConfig first{};
    if (json_config_load_text(json, text, size) == JsonConfigStatusError) {
        json_config_free(json);
        return 0;
    }
    updater_session_config_from_json(json, &first);
    char* printed = json_config_print(json);
    JsonConfig* again = json_config_alloc(UPDATER_SESSION_FILE_PATH);
    UpdaterSessionConfig second{};
    if (json_config_load_text(again, printed, std::strlen(printed)) == JsonConfigStatusOk) {
        updater_session_config_from_json(again, &second);
        if (!same(first, second) || again->write_pending)
            std::abort();
    } else if (std::strlen(printed) <= JSON_CONFIG_MAX_SIZE) {
        std::abort();
    }
    cJSON_free(printed);
    json_config_free(again);
    json_config_free(json);
    return 0;
}
