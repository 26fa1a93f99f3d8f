// The product's services and start-up hooks, in start order. Every service adds its row here.
#include <back_display.h>
#include <firmware_applications.h>
#include <font_registry.h>
#include <front_display.h>
#include <gui.h>
#include <power.h>
#include <storage.h>
#include <update_executor_standin.h>

const KestrelInternalApplication KESTREL_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, KestrelInternalApplicationFlagDefault},
    {back_display_srv,
     "BackDisplaySrv",
     "back_display",
     4096,
     KestrelInternalApplicationFlagDefault},
    {front_display_srv,
     "FrontDisplaySrv",
     "front_display",
     4096,
     KestrelInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, KestrelInternalApplicationFlagDefault},
    {update_executor_srv,
     "UpdateExecutorSvc",
     "update_executor",
     2048,
     KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = COUNT_OF(KESTREL_SERVICES);

// The hook row takes a function without arguments; the registry's start-up returns a result
// that start-up ignores.
static void font_registry_on_start(void) {
    font_registry_startup(nullptr);
}

const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[] = {
    {font_registry_on_start, 1024},
};
const size_t KESTREL_ON_SYSTEM_START_COUNT = COUNT_OF(KESTREL_ON_SYSTEM_START);
