// Starting the rows of the service and hook tables. See firmware_applications.h.
#include <firmware_applications.h>

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>

#define TAG "SvcStartup"

// The thread handle is not kept, so nothing here can stop or free a service later. The appid is
// set before the start because the new thread may run at once and must already carry it.
void run_service(const KestrelInternalApplication* app) {
    vela_log_print_format(VelaLogLevelDebug, TAG, "Starting service %s", app->name);
    VelaThread* thread = vela_thread_alloc_service(app->name, app->stack_size, app->app, NULL);
    vela_thread_set_appid(thread, app->appid);
    vela_thread_start(thread);
}

void run_all_services(void) {
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "Starting %d services", (int)KESTREL_SERVICES_COUNT);
    for (size_t i = 0; i < KESTREL_SERVICES_COUNT; i++) {
        run_service(&KESTREL_SERVICES[i]);
    }
}

// Adapts a hook, which takes and returns nothing, to the thread callback signature; the table row
// arrives as the context.
static int32_t startup_hook_thread_callback(void* context) {
    const KestrelInternalOnStartHook* hook =
        static_cast<const KestrelInternalOnStartHook*>(context);
    hook->callback();
    return 0;
}

// Nobody joins a hook thread: it goes away once the reaper has deleted its task.
static void
startup_hook_thread_state_callback(VelaThread* thread, VelaThreadState state, void* context) {
    vela_assert(thread);
    if (state == VelaThreadStateStopped) {
        vela_thread_free(thread);
    }
}

void run_startup_hook(const KestrelInternalOnStartHook* hook) {
    // The row is passed by pointer, not copied, so it must outlive the hook thread; the table rows
    // do.
    VelaThread* thread = vela_thread_alloc_ex(
        "Hook thread", hook->stack_size, startup_hook_thread_callback, (void*)hook);
    // Set before the start: a short hook could otherwise stop before the callback is in place, and
    // its thread would never be freed.
    vela_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    vela_thread_start(thread);
}

void run_all_startup_hooks(void) {
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "Running %d startup hooks", (int)KESTREL_ON_SYSTEM_START_COUNT);
    for (size_t i = 0; i < KESTREL_ON_SYSTEM_START_COUNT; i++) {
        run_startup_hook(&KESTREL_ON_SYSTEM_START[i]);
    }
}
