// Entry after reset: core runtime, early hardware, the "Init" thread, the scheduler.
#include <core/check.h>
#include <core/thread.h>
#include <kestrel.h>
#include <vela.h>
#include <vela_hal.h>

extern "C" int32_t init_task(void* context);

// Body of "Init": the full hardware bring-up and the system start-up, then the thread reaper
// at the highest thread priority for the rest of the device's life.
int32_t init_task(void* context) {
    vela_hal_init();
    kestrel_init();
    vela_thread_set_current_priority(VelaThreadPriorityHighest);
    vela_background();
    return 0;
}

int main(void) {
    vela_init();
    vela_hal_init_early();

    VelaThread* init = vela_thread_alloc_ex("Init", 4096, init_task, NULL);
    vela_thread_set_priority(init, VelaThreadPriorityInit);
    vela_thread_start(init);

    vela_run();
    vela_crash("Kernel is Dead");
}
