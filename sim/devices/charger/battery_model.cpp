#include "devices/charger/battery_model.h"

#include <algorithm>
#include <cmath>

namespace sim::charger {
namespace {

// Open-circuit voltage of a generic single-cell LiCoO2/graphite cell at 25 degrees C, every 5
// percent of charge, read off the low-rate (C/20) discharge and charge curves that cell makers
// publish for this chemistry (the mean of the two, which removes most of the hysteresis),
// rounded to 10 mV. A cell of our own: it need not match the firmware's estimator, and a test
// comparing the two shows how far apart a real cell and a calibration can be.
constexpr double kCurveMv[21] = {
    3000, 3450, 3600, 3660, 3700, 3730, 3750, 3770, 3790, 3800, 3820,
    3840, 3870, 3900, 3930, 3970, 4010, 4050, 4090, 4140, 4200,
};

} // namespace

double Battery::curve_mv(double percent) {
    percent = std::clamp(percent, 0.0, 100.0);
    const double pos = percent / 5.0;
    const int i = std::min(int(pos), 19);
    const double f = pos - i;
    return kCurveMv[i] + (kCurveMv[i + 1] - kCurveMv[i]) * f;
}

Battery::Battery(const BatteryParams& params, double soc_percent) : p_(params) {
    set_soc_percent(soc_percent);
}

double Battery::soc_percent() const {
    return charge_mah_ * 100.0 / p_.capacity_mah;
}

void Battery::set_soc_percent(double percent) {
    charge_mah_ = std::clamp(percent, 0.0, 100.0) * p_.capacity_mah / 100.0;
}

double Battery::ocv_mv() const {
    return p_.present ? curve_mv(soc_percent()) : 0.0;
}

double Battery::terminal_mv(double current_ma) const {
    if (!p_.present)
        return 0.0;
    return ocv_mv() + current_ma * resistance_ohm(); // mA x ohm = mV
}

void Battery::flow(double current_ma, double seconds) {
    if (!p_.present)
        return;
    charge_mah_ += current_ma * seconds / 3600.0;
    charge_mah_ = std::clamp(charge_mah_, 0.0, double(p_.capacity_mah));
}

} // namespace sim::charger
