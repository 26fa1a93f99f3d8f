// Boots the real start-up with one service, which reports itself and, once "Init" has logged
// "Startup complete" and the service has slept through a few hundred ticks, ends the run.
#include <core/kernel.h>
#include <core/log.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <task.h>

namespace {

constexpr uint32_t kStack = 2048;
constexpr uint32_t kTouched = 1200;

// Writes kTouched bytes of its own frame, so at most kStack - kTouched bytes stay painted.
__attribute__((noinline)) uint32_t touch_stack() {
    volatile uint8_t frame[kTouched];
    for (uint32_t i = 0; i < kTouched; i++)
        frame[i] = static_cast<uint8_t>(i);
    return frame[kTouched - 1];
}

int32_t boot_service(void*) {
    const uint32_t painted_before = uxTaskGetStackHighWaterMark(nullptr) * 4u;
    (void)touch_stack();
    const uint32_t painted_after = uxTaskGetStackHighWaterMark(nullptr) * 4u;
    vela_log_print_format(
        VelaLogLevelInfo,
        "QemuBoot",
        "untouched stack %s %lu B, %s",
        painted_after > 0 && painted_after < kStack - kTouched ? "below" : "NOT below",
        (unsigned long)(kStack - kTouched),
        painted_after < painted_before ? "shrunk" : "NOT shrunk");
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
    {boot_service, "QemuBoot", "qemu_boot", kStack, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
