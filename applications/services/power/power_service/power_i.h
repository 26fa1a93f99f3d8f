/* The power service's own types: the service object, its messages and the rules of the battery
 * (power_battery.cpp, pure functions, so that they can be run without the device). */
#pragma once

#include "power.h"

#include <bq25798.h>
#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <power_soc.h>
#include <power_usb_pd.h>

#define POWER_TICK_MS 1000
#define POWER_INPUT_CURRENT_DEFAULT_MA 500
#define POWER_CHARGE_CURRENT_DEFAULT_MA 1500
#define POWER_CHARGE_VOLTAGE_MV 4200
#define POWER_CHARGE_LIMIT_DEFAULT 100

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;
    int32_t current_battery;
    uint32_t current_usb;
    float voltage_battery;
    float voltage_usb;
    float temperature_charger;
    float temperature_battery;
    uint32_t charge_ilim_usb;
    uint32_t charge_ilim_battery;
    uint32_t charge_level_limit;
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

typedef struct {
    uint32_t voltage_min;
    uint32_t voltage_max;
    uint32_t current_max;
    uint8_t pdo_id;
    bool is_fixed;
} PowerPdCapability;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;
    uint32_t current_max;
    uint32_t passive_mode_current;
    PowerPdCapability cap[7];
} PowerPdInfo;

typedef struct {
    int charge_limit;
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    VelaApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
        char* param_str_owned;
    };
} PowerMessage;

struct Power {
    VelaEventLoop* event_loop;
    VelaMessageQueue* message_queue;
    VelaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    VelaPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    const PowerBatCalibration* bat_cal;
    bool tried_to_load_storage_cal;
    float charge_last;
    bool settings_first_loaded;
    PowerSettings settings;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The charger's bus. */
#define POWER_BUS (&vela_hal_i2c_handle_1)

/* The once-a-second update (power thread): charger status, ADC, charge, battery state. */
void power_update_info(Power* power);
/* Power thread: announce on the hub. */
void power_publish(Power* power, PowerEventType type);
/* "Charger enable: ..." and EN_CHG; takes the bus. */
void power_set_charger_enable(Power* power, bool enable);
/* The charge limit band applied to info.charge. */
void power_limit_battery_charge(Power* power);
/* The state machine's step, with its log line and Stop / Start events. */
void power_process_battery_state(Power* power, uint8_t charge, bool charging);

/* "Normal", "Low", "Critical", or "Unknown". */
const char* power_battery_state_text(PowerBatteryState state);

/* The state the battery moves to from `state` at this charge (percent). */
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint8_t charge, bool charging);
/* The announcements of leaving `state` and entering another. */
PowerEventType power_battery_stop_event(PowerBatteryState state);
PowerEventType power_battery_start_event(PowerBatteryState state);

/* The filtered charge after one estimate: the first estimate is taken as it is; then the charge
 * only falls while the battery current is 0 or negative and only rises while it is positive. */
float power_charge_filter(float charge_last, uint8_t estimate, int32_t battery_current_ma);
/* Rounds the filtered charge to a percentage (halves away from zero). */
uint8_t power_charge_round(float charge_last);
/* The battery voltage after one reading: unfiltered while the last value is below 2500 mV. */
float power_voltage_filter(float voltage_last, uint16_t reading_mv);

typedef enum {
    PowerChargeLimitKeep = 0,
    PowerChargeLimitStop = 1,  /* "Charge limit exceeded" */
    PowerChargeLimitStart = 2, /* "Discharge limit exceeded" */
} PowerChargeLimitAction;
PowerChargeLimitAction power_charge_limit_action(int charge_limit, uint8_t charge);

/* Charging in the sense of the battery state: trickle, pre, fast, taper or top-off. */
bool power_charge_stat_is_charging(uint8_t chg_stat);
/* The charge states in which the USB PD sink is started. */
bool power_charge_stat_starts_pd(uint8_t chg_stat);

#ifdef __cplusplus
}
#endif
