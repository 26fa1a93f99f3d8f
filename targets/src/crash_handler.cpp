// What a crash ends in: a debugger or the persistent Debug flag keep the device halted for
// inspection; otherwise it reboots.
#include <core/check.h>

#if __has_include(<vela_hal_nvm.h>)
#include <vela_hal_nvm.h>
#else
typedef enum { VelaHalNvmFlagDebug = 0 } VelaHalNvmFlag;
extern "C" bool vela_hal_nvm_is_flag_set(VelaHalNvmFlag flag);
#endif

extern "C" bool vela_crash_handler(bool debug) {
    if (debug) {
        return false;
    }
    return !vela_hal_nvm_is_flag_set(VelaHalNvmFlagDebug);
}
