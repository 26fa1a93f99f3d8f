// Boots the real start-up with one service, which reports itself and, once "Init" has logged
// "Startup complete" and the service has slept through a few hundred ticks, ends the run.
#include <core/kernel.h>
#include <core/log.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <task.h>

namespace {

int32_t boot_service(void*) {
    vela_log_print_format(
        VelaLogLevelInfo,
        "QemuBoot",
        "service running at priority %d",
        (int)vela_thread_get_current_priority());
    const TickType_t before = xTaskGetTickCount();
    vTaskDelay(200);
    vela_log_print_format(
        VelaLogLevelInfo,
        "QemuBoot",
        "slept %lu ticks",
        (unsigned long)(xTaskGetTickCount() - before));
    mps2_an505_exit(0);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {boot_service, "QemuBoot", "qemu_boot", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
