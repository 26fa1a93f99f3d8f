// The toolkit's log into the system log, tag "Gui".
#include "gui_i.h"

#include <core/log.h>
#include <core/memmgr.h>

#include <string.h>

namespace {

VelaLogLevel level_of(lv_log_level_t level) {
    switch (level) {
    case LV_LOG_LEVEL_INFO:
        return VelaLogLevelInfo;
    case LV_LOG_LEVEL_WARN:
        return VelaLogLevelWarn;
    case LV_LOG_LEVEL_ERROR:
        return VelaLogLevelError;
    default:
        return VelaLogLevelDebug;
    }
}

} // namespace

void gui_log_print(lv_log_level_t level, const char* line) {
    // The toolkit ends every line with a newline; the system log adds its own line end.
    size_t n = strlen(line);
    char* copy = static_cast<char*>(malloc(n + 1));
    memcpy(copy, line, n + 1);
    if (n > 0)
        copy[n - 1] = '\0';
    vela_log_print_format(level_of(level), "Gui", "%s", copy);
    free(copy);
}
