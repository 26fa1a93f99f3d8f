/* The power service (record "power"): the charger, the battery's charge and state, and the
 * announcements of their changes on a hub (PowerEvent, published on the power thread, so
 * subscribers' callbacks run there and may block it). Client functions may be called from any
 * thread (never an interrupt); a null Power or path, or a request the queue refuses, crashes. */
#pragma once

#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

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

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

/* The announcement hub (PowerEvent messages). */
VelaPubSub* power_get_pubsub(Power* power);
/* Asks the service and waits for the answer. */
bool power_is_battery_ready(Power* power);
/* Queues a calibration file load (a copy of path) and returns at once. */
void power_load_bat_cal(Power* power, const char* path);
/* A USB PD contract or passive current changed: queued, no answer. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/* Service entry (the service table's "PowerSrv" row): never returns. */
int32_t power_srv_app(void* context);

#ifdef __cplusplus
}
#endif
