// Two services and one hook, each reporting what it saw and logging one line.
#include "startup_probe.h"

#include <core/log.h>
#include <core/memmgr_heap.h>
#include <firmware_applications.h>

// Each thread writes its own name, id, priority and free heap into one global record, which tests
// on the host side read after the boot. The services then wait for good, so their threads stay
// alive, while the hook returns and lets its thread end.
StartupProbe startup_probe;

void block_forever() {
    // The loop keeps the promise not to return even if flag 0x1 gets set and ends one wait.
    for (;;)
        vela_thread_flags_wait(0x1, VelaFlagWaitAny, VelaWaitForever);
}

void see_current(SeenThread& seen) {
    seen.ran = true;
    VelaThreadId id = vela_thread_get_current_id();
    seen.name = vela_thread_get_name(id);
    seen.appid = vela_thread_get_appid(id);
    seen.priority = vela_thread_get_current_priority();
    // Measured on the calling thread, so the hook's figure is taken while its own stack is still
    // allocated.
    seen.free_heap = xPortGetFreeHeapSize();
}

static int32_t alpha_srv(void*) {
    vela_log_print_format(VelaLogLevelInfo, "Alpha", "alpha up");
    see_current(startup_probe.alpha);
    block_forever();
}

static int32_t beta_srv(void*) {
    vela_log_print_format(VelaLogLevelInfo, "Beta", "beta up");
    see_current(startup_probe.beta);
    block_forever();
}

static void test_hook(void) {
    see_current(startup_probe.hook);
    vela_log_print_format(VelaLogLevelInfo, "Hook", "hook ran");
}

const KestrelInternalApplication KESTREL_SERVICES[] = {
    {alpha_srv, "AlphaSrv", "alpha", 2048, KestrelInternalApplicationFlagDefault},
    {beta_srv, "BetaSrv", "beta", 1024, KestrelInternalApplicationFlagInsomniaSafe},
};
const size_t KESTREL_SERVICES_COUNT = COUNT_OF(KESTREL_SERVICES);

const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[] = {
    {test_hook, 1024},
};
const size_t KESTREL_ON_SYSTEM_START_COUNT = COUNT_OF(KESTREL_ON_SYSTEM_START);
