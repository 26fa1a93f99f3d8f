// The product's services and start-up hooks, in start order. Every service adds its row here.
#include <back_display.h>
#include <firmware_applications.h>
#if VELA_TABLE_HAS_GUI
#include <gui.h>
#endif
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
#if VELA_TABLE_HAS_GUI
    {gui_srv, "Gui", "gui", 8192, KestrelInternalApplicationFlagDefault},
#endif
    {update_executor_srv,
     "UpdateExecutorSvc",
     "update_executor",
     2048,
     KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = COUNT_OF(KESTREL_SERVICES);

const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
