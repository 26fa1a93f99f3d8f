// The estimate: nearest point of one decoded curve, walked on the fly (no table is expanded).
#include "power_soc.h"

#include <core/check.h>
#include <core/log.h>

#include <math.h>

#define TAG "PowerSoc"

namespace {

uint16_t get_u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Voltage of point p, given the one before it (inner points are differences).
int32_t point_voltage(const uint8_t* row, uint16_t points, uint16_t p, int32_t previous) {
    if (p < 2)
        return get_u16(row + 2 * p);
    if (p >= points - 2)
        return get_u16(row + points + 4 - 2 * (points - p));
    return previous + static_cast<int8_t>(row[2 + p]);
}

} // namespace

uint8_t
power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma) {
    vela_check(cal);
    vela_check(cal->percent_points >= 4 && cal->current_points >= 1 && cal->current_range > 0);
    // 64-bit sums: a reading is outside input, any int32 must give an answer.
    int64_t v = voltage_mv;
    if (current_ma >= 2)
        v -= 10; // the cell sits above its terminal voltage while charging

    const float half = static_cast<float>(cal->current_points / 2);
    float position = half + half * static_cast<float>(current_ma) / cal->current_range;
    // Far outside the range only "out of range" matters; keeps lroundf within a long.
    position = fmaxf(-1.0f, fminf(position, static_cast<float>(cal->current_points)));
    long bucket = lroundf(position);
    const bool out_of_range = bucket < 0 || bucket >= cal->current_points;
    if (bucket < 0)
        bucket = 0;
    if (bucket >= cal->current_points)
        bucket = cal->current_points - 1;

    const uint8_t* row = cal->curves + static_cast<size_t>(bucket) * (cal->percent_points + 4u);
    int32_t voltage = 0;
    int64_t best_diff = 0;
    uint16_t best = 0;
    for (uint16_t p = 0; p < cal->percent_points; p++) {
        voltage = point_voltage(row, cal->percent_points, p, voltage);
        int64_t diff = voltage > v ? voltage - v : v - voltage;
        if (p == 0 || diff < best_diff) {
            best_diff = diff;
            best = p;
        }
    }

    const int32_t estimate =
        static_cast<int32_t>(static_cast<float>(best) * 100.0f / (cal->percent_points - 1));
    const float t = cal->tolerance / 100.0f;
    const int32_t lo = static_cast<int32_t>(static_cast<float>(estimate) * (1.0f - t));
    const int32_t hi = static_cast<int32_t>(static_cast<float>(estimate) * (1.0f + t));
    vela_log_print_format(
        VelaLogLevelTrace,
        TAG,
        "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, ΔmV=%ld",
        static_cast<long>(v),
        static_cast<long>(current_ma),
        static_cast<long>(estimate),
        static_cast<long>(lo),
        static_cast<long>(hi),
        bucket,
        out_of_range ? " (out of range)" : "",
        static_cast<long>(best_diff));
    return static_cast<uint8_t>(estimate);
}
