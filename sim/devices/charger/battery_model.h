// A single Li-ion cell and the USB source in front of the charger, as plain physics: no bus, no
// events. The charger model (bq25798_model.h) owns one of each and moves them in device time.
//
// Battery: charge in mAh of a capacity, an open-circuit voltage from its own curve (a generic
// LiCoO2/graphite cell at 25 degrees C, see battery_model.cpp; not the firmware's table), a
// series resistance, a temperature. Current is positive while charging. The charge stays within
// 0 and the capacity: an empty cell gives no more, a full one takes no more.
// USB source: plugged or not, its open-circuit voltage and the current it can give.
//
// Contract: host code of the simulated device; any call, any order. Bad arguments (a capacity of
// 0) are our own misuse and abort through the settings' ranges before they get here.
#pragma once

#include <cstdint>

namespace sim::charger {

struct BatteryParams {
    bool present = true;
    uint32_t capacity_mah = 2000;
    uint32_t resistance_mohm = 150;
    int32_t temperature_c = 25;
};

class Battery {
  public:
    Battery(const BatteryParams& params, double soc_percent);

    const BatteryParams& params() const { return p_; }
    bool present() const { return p_.present; }
    void set_present(bool present) { p_.present = present; }
    void set_temperature(int32_t c) { p_.temperature_c = c; }

    double soc_percent() const;
    void set_soc_percent(double percent);
    // Open-circuit voltage at the present charge (mV); 0 without a cell.
    double ocv_mv() const;
    // Voltage at the terminals with current_ma flowing in (positive) or out (negative).
    double terminal_mv(double current_ma) const;
    double resistance_ohm() const { return p_.resistance_mohm / 1000.0; }
    // current_ma for seconds; charge clamps at empty and full.
    void flow(double current_ma, double seconds);

    // The curve itself (percent to mV), for tests and the charger's decisions.
    static double curve_mv(double percent);

  private:
    BatteryParams p_;
    double charge_mah_ = 0;
};

struct UsbSource {
    bool plugged = false;
    uint32_t voltage_mv = 5000;
    uint32_t current_ma = 500;
};

} // namespace sim::charger
