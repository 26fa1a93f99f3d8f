/*
 * Wraps the general test boot: it fills in the options, brings the hardware up in two stages, one
 * before the scheduler and one inside the booted body, and then runs the caller's function there,
 * after starting the service if asked to.
 */
#include "back_display_boot.h"

#include <core/record.h>
#include <firmware_applications.h>
#include <vela_hal.h>

namespace back_display_test {

vela_test::Result boot(
    std::function<void(BackDisplaySrv*)> body,
    std::map<std::string, std::string> settings,
    bool service,
    std::string frames_dir) {
    vela_test::Options options;
    options.boot.settings = std::move(settings);
    options.boot.time_limit_s = 30;
    options.boot.frames_dir = std::move(frames_dir);
    options.before_scheduler = [] { vela_hal_init_early(); };
    return vela_test::boot_with_body(
        [body, service] {
            vela_hal_init();
            BackDisplaySrv* srv = nullptr;
            if (service) {
                // Static, so the row stays valid after this lambda returns.
                static const KestrelInternalApplication row = {
                    back_display_srv,
                    "BackDisplaySrv",
                    "back_display",
                    4096,
                    KestrelInternalApplicationFlagDefault};
                run_service(&row);
                srv = static_cast<BackDisplaySrv*>(vela_record_open(RECORD_BACK_DISPLAY));
            }
            body(srv);
        },
        options);
}

} // namespace back_display_test
