// What a crash ends in: a debugger or the persistent Debug flag keep the device halted for
// inspection; otherwise it reboots.
#include <core/check.h>

#include <vela_hal_nvm.h>

extern "C" bool vela_crash_handler(bool debug) {
    if (debug) {
        return false;
    }
    return !vela_hal_nvm_is_flag_set(VelaHalNvmFlagDebug);
}
