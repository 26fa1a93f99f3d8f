// Priority inheritance: Low holds the mutex, High blocks on it, and Medium (between the two)
// spins without blocking. Only if Low inherits High's priority does it run before Medium, release
// the mutex and let High finish; without inheritance Medium spins until its bound and the run
// fails.
#include <core/log.h>
#include <core/mutex.h>
#include <core/thread.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <task.h>

namespace {

constexpr char kTag[] = "QemuMutex";
constexpr TickType_t kMediumBound = 2000; // ticks Medium spins before it calls it an inversion

VelaMutex* mutex;
volatile bool high_done = false;
VelaThread* medium_thread;
VelaThread* high_thread;

int32_t high(void*) {
    vela_mutex_acquire(mutex, 0xFFFFFFFFu);
    vela_log_print_format(VelaLogLevelInfo, kTag, "high acquired");
    vela_mutex_release(mutex);
    high_done = true;
    return 0;
}

int32_t medium(void*) {
    vela_thread_start(high_thread); // preempts at once and blocks on the mutex
    const TickType_t start = xTaskGetTickCount();
    while (!high_done) {
        if (xTaskGetTickCount() - start > kMediumBound) {
            vela_log_print_format(VelaLogLevelError, kTag, "medium starved the holder");
            mps2_an505_exit(1);
        }
    }
    vela_log_print_format(VelaLogLevelInfo, kTag, "medium done");
    return 0;
}

int32_t low(void*) {
    vela_mutex_acquire(mutex, 0xFFFFFFFFu);
    vela_thread_start(medium_thread); // preempts at once
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "holder at priority %lu while high waits",
        (unsigned long)uxTaskPriorityGet(nullptr));
    vela_mutex_release(mutex);
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "holder back at priority %lu",
        (unsigned long)uxTaskPriorityGet(nullptr));
    return 0;
}

int32_t mutex_service(void*) {
    mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    VelaThread* l = vela_thread_alloc_ex("Low", 1024, low, nullptr);
    medium_thread = vela_thread_alloc_ex("Medium", 1024, medium, nullptr);
    high_thread = vela_thread_alloc_ex("High", 1024, high, nullptr);
    vela_thread_set_priority(l, VelaThreadPriorityLowest);
    vela_thread_set_priority(medium_thread, VelaThreadPriorityLow);
    vela_thread_set_priority(high_thread, VelaThreadPriorityHigh);
    vela_thread_set_current_priority(VelaThreadPriorityInit); // below all three
    vela_thread_start(l);
    vela_thread_join(l);
    vela_thread_join(medium_thread);
    vela_thread_join(high_thread);
    mps2_an505_exit(0);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {mutex_service, "QemuMutex", "qemu_mutex", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
