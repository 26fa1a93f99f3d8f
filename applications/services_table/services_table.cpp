// The product's services and start-up hooks, in start order. Every service adds its row here.
#include <firmware_applications.h>
#include <front_display.h>
#include <power.h>
#include <storage.h>
#include <update_executor_standin.h>

const KestrelInternalApplication KESTREL_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, KestrelInternalApplicationFlagDefault},
    {front_display_srv,
     "FrontDisplaySrv",
     "front_display",
     4096,
     KestrelInternalApplicationFlagDefault},
    {update_executor_srv,
     "UpdateExecutorSvc",
     "update_executor",
     2048,
     KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = COUNT_OF(KESTREL_SERVICES);

const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
