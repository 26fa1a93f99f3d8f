/* The power service's record "power" as other services see it: its announcement hub and the
 * announcements. Only what the storage service needs is here so far; the service behind it is a
 * stand-in (power_service.cpp) that publishes the record and its hub and announces nothing by
 * itself. Any thread may use the hub (never an interrupt). */
#pragma once

#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

/* The announcement hub (PowerEvent messages). */
VelaPubSub* power_get_pubsub(Power* power);

/* Service entry (the service table's "PowerSrv" row): publishes the record, never returns. */
int32_t power_srv(void* context);

#ifdef __cplusplus
}
#endif
