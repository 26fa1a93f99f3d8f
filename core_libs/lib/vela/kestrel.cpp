// System start-up on the "Init" thread. See kestrel.h for the contract.
#include <kestrel.h>

#include <core/log.h>
#include <version/version.h>

#include <vela_hal_nvm.h>

#define TAG "Kestrel"

// target is only a label in the text. A null record is handled here because the version accessors
// would answer it with this build's own values, whatever target names.
void kestrel_print_version(const char* target, const Version* version) {
    if (version) {
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s "
            "(%s)%s\r\n\tGit Branch:\t\t%s",
            target,
            version_get_version(version),
            version_get_builddate(version),
            version_get_githash(version),
            version_get_gitbranchnum(version),
            version_get_dirty_flag(version) ? " (dirty)" : "",
            version_get_gitbranch(version));
    } else {
        vela_log_print_format(VelaLogLevelInfo, TAG, "No build info for %s", target);
    }
}

void kestrel_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

// Version and boot mode are logged before the services run, so a stalled start-up still shows
// them; the last line follows only once services and hooks have returned.
void kestrel_init(void) {
    kestrel_print_version("Firmware", version_get());
    vela_log_print_format(VelaLogLevelInfo, TAG, "Boot mode %d", (int)vela_hal_nvm_get_boot_mode());
    kestrel_init_services();
    vela_log_print_format(VelaLogLevelInfo, TAG, "Startup complete");
}
