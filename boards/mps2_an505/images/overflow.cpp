// A thread that recurses until its stack runs out: the MPU guard at the bottom of its stack must
// stop it with a memory-management fault and the crash report.
#include <core/log.h>
#include <core/thread.h>
#include <firmware_applications.h>

namespace {

// The bound is never reached: 1 KiB of stack holds far fewer frames.
volatile uint32_t depth_limit = 1000000u;

__attribute__((noinline)) uint32_t dive(uint32_t depth) {
    volatile uint32_t frame[4] = {depth, depth + 1, depth + 2, depth + 3};
    if (depth >= depth_limit)
        return frame[0];
    return dive(depth + 1) + frame[1];
}

int32_t overflow_thread(void*) {
    vela_log_print_format(VelaLogLevelInfo, "QemuOverflow", "diving");
    return static_cast<int32_t>(dive(0));
}

int32_t overflow_service(void*) {
    VelaThread* t = vela_thread_alloc_ex("Overflow", 1024, overflow_thread, nullptr);
    vela_thread_set_priority(t, VelaThreadPriorityHigh);
    vela_thread_start(t);
    for (;;) {
        vela_thread_join(t);
    }
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {overflow_service,
     "QemuOverflow",
     "qemu_overflow",
     2048,
     KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
