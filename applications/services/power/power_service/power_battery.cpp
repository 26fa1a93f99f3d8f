// The battery's rules: state machine with its thresholds, charge smoothing with direction limits,
// and the charge limit band. No I/O, so the rules can be checked on their own.
#include "power_i.h"

#include <math.h>

namespace {

constexpr uint8_t kCriticalAtOrBelow = 1;
constexpr uint8_t kLowAtOrBelow = 11;
constexpr uint8_t kNormalAtOrAbove = 19;
constexpr uint8_t kLowFromCriticalAtOrAbove = 9;
constexpr float kChargeWeightNew = 0.05f;
constexpr float kVoltageWeightNew = 0.1f;
constexpr float kVoltageFilterFromMv = 2500.0f;
constexpr int kChargeLimitBand = 10;

} // namespace

const char* power_battery_state_text(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

PowerBatteryState power_battery_next_state(PowerBatteryState state, uint8_t charge, bool charging) {
    if (charging)
        return PowerBatteryStateNormal;
    switch (state) {
    case PowerBatteryStateNormal:
        if (charge <= kCriticalAtOrBelow)
            return PowerBatteryStateCritical;
        if (charge <= kLowAtOrBelow)
            return PowerBatteryStateLow;
        return state;
    case PowerBatteryStateLow:
        if (charge >= kNormalAtOrAbove)
            return PowerBatteryStateNormal;
        if (charge <= kCriticalAtOrBelow)
            return PowerBatteryStateCritical;
        return state;
    case PowerBatteryStateCritical:
        if (charge >= kNormalAtOrAbove)
            return PowerBatteryStateNormal;
        if (charge >= kLowFromCriticalAtOrAbove)
            return PowerBatteryStateLow;
        return state;
    }
    return state;
}

PowerEventType power_battery_stop_event(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStop;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStop;
    default:
        return PowerEventBatteryNormalStop;
    }
}

PowerEventType power_battery_start_event(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStart;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStart;
    default:
        return PowerEventBatteryNormalStart;
    }
}

float power_charge_filter(float charge_last, uint8_t estimate, int32_t battery_current_ma) {
    const float c = static_cast<float>(estimate);
    if (charge_last < 0.0f)
        return c;
    const bool may_fall = battery_current_ma <= 0;
    if ((may_fall && c < charge_last) || (!may_fall && c > charge_last))
        return (1.0f - kChargeWeightNew) * charge_last + kChargeWeightNew * c;
    return charge_last;
}

uint8_t power_charge_round(float charge_last) {
    return static_cast<uint8_t>(lroundf(charge_last));
}

float power_voltage_filter(float voltage_last, uint16_t reading_mv) {
    const float v = static_cast<float>(reading_mv);
    if (voltage_last < kVoltageFilterFromMv)
        return v;
    return (1.0f - kVoltageWeightNew) * voltage_last + kVoltageWeightNew * v;
}

PowerChargeLimitAction power_charge_limit_action(int charge_limit, uint8_t charge) {
    if (charge_limit == 100 || charge_limit <= kChargeLimitBand)
        return PowerChargeLimitKeep;
    if (charge >= charge_limit)
        return PowerChargeLimitStop;
    if (charge <= charge_limit - kChargeLimitBand)
        return PowerChargeLimitStart;
    return PowerChargeLimitKeep;
}

bool power_charge_stat_is_charging(uint8_t chg_stat) {
    switch (chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

bool power_charge_stat_starts_pd(uint8_t chg_stat) {
    switch (chg_stat) {
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
    case Bq25798ChargerStatusChargeStatTermination:
        return true;
    default:
        return false;
    }
}
