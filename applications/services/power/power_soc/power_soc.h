/* The battery's state of charge from one ADC reading (voltage, current): the voltage is looked up
 * in calibration curves, one per current bucket. The built-in calibration is constant and never
 * freed; one loaded from a file is heap memory owned by the caller (never freed in this system).
 * A null calibration or path crashes; every fault of a file is a log line (tag "PowerSoc") and a
 * null result. The file loader runs on a thread that may use the storage service. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_BAT_CAL_FACTORY_PATH "/bkp/recovery/resources/power/factory.bat_cal"
#define POWER_BAT_CAL_HEADER_SIZE 16
/* Largest curve block a file may declare: far above any real table, far below the heap. */
#define POWER_BAT_CAL_MAX_CURVES_SIZE 8192

/* Rows of percent_points + 4 bytes: points 0, 1, n-2 and n-1 as little-endian uint16, the inner
 * ones as int8 differences from the point before. Row 0 is -current_range. */
typedef struct {
    const uint8_t* curves;
    uint16_t percent_points;
    uint16_t current_points;
    uint16_t current_range;
    uint16_t tolerance;
    bool is_in_flash;
} PowerBatCalibration;

/* The file's header, little-endian on disk, followed by the curves. */
typedef struct {
    char signature[7];
    uint8_t version;
    uint16_t tolerance;
    uint16_t current_range;
    uint16_t percent_points;
    uint16_t current_points;
} PowerBatCalHeader;

/* Bytes of a calibration source: returns how many of size it could give (fewer at its end). */
typedef size_t (*PowerBatCalRead)(void* context, void* buffer, size_t size);

const PowerBatCalibration* power_get_crude_calibration(void);

/* Loads a calibration file through the storage service. */
PowerBatCalibration* power_load_bat_calibration(const char* path);

/* The same checks over any source; path only names it in the log lines. */
PowerBatCalibration*
power_read_bat_calibration(PowerBatCalRead read, void* context, const char* path);

/* Frees a calibration that power_load_bat_calibration or power_read_bat_calibration returned. */
void power_free_bat_calibration(PowerBatCalibration* cal);

/* Percent 0..100. */
uint8_t
power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma);

#ifdef __cplusplus
}
#endif
