// The calibration file reader over any bytes: no crash; a calibration it accepts has the shape
// its header declared, and every estimate over it stays within 0..100 % for any reading.
#include <power_soc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
};

size_t read_source(void* context, void* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    size_t n = std::min(size, s->size - s->at);
    if (n == 0)
        return 0; // an empty input has no data pointer
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source source{data, size, 0};
    PowerBatCalibration* cal = power_read_bat_calibration(read_source, &source, "fuzz");
    if (!cal)
        return 0;
    if (cal->percent_points < 4 || cal->current_points < 1 ||
        source.at != POWER_BAT_CAL_HEADER_SIZE + (cal->percent_points + 4u) * cal->current_points)
        std::abort();
    const int32_t voltages[] = {INT32_MIN, -1, 0, 3700, 65535, INT32_MAX};
    const int32_t currents[] = {INT32_MIN, -70000, -1, 0, 2, 70000, INT32_MAX};
    for (int32_t v : voltages)
        for (int32_t i : currents)
            if (power_get_battery_charge(cal, v, i) > 100)
                std::abort();
    power_free_bat_calibration(cal);
    return 0;
}
