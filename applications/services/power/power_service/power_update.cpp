// The once-a-second update: the charger's status and ADC, the filtered voltage and charge, the
// info record, the USB PD start and the battery state.
#include "power_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "Power"

void power_update_info(Power* power) {
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc = {};
    vela_hal_i2c_acquire(POWER_BUS);
    vela_check(bq25798_get_charger_status(POWER_BUS, &status));
    vela_check(bq25798_get_charger_fault(POWER_BUS, &fault));
    vela_check(bq25798_get_adc_values(POWER_BUS, &adc));
    power->info.debug.charger_status = status;
    power->info.debug.charger_fault = fault;
    // Read back from the charger on each tick, so the field follows the hardware and not just the
    // last request.
    power->charger_enabled = bq25798_is_charge_enabled(POWER_BUS);
    // All readings are taken under one hold of the bus. It must be free again before
    // power_limit_battery_charge, which may acquire it through power_set_charger_enable.
    vela_hal_i2c_release(POWER_BUS);

    // Each branch needs the stored state and the charger to disagree, so a battery that stays in
    // or out sends no further events.
    if (!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        vela_log_print_format(VelaLogLevelInfo, TAG, "Battery is ready");
    } else if (power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        vela_log_print_format(VelaLogLevelInfo, TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    power->info.voltage_battery = power_voltage_filter(power->info.voltage_battery, adc.bat_v);

    const bool charging = power_charge_stat_is_charging(status.chg_stat);
    if (charging != power->info.is_charging) {
        power->info.is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    // Uses the voltage as measured, not the filtered one: a curve belongs to a current, so voltage
    // and current must come from the same moment. The smoothing is done on the resulting charge
    // instead.
    const uint8_t estimate = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    power->charge_last = power_charge_filter(power->charge_last, estimate, adc.bat_i);
    const uint8_t charge = power_charge_round(power->charge_last);
    // The filtered charge is a float that can move on every tick. Comparing the rounded value
    // limits events and charge-limit checks to changes of a whole percent.
    if (charge != power->info.charge) {
        power->info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
        power_limit_battery_charge(power);
    }

    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;
    power->info.charge_level_limit = static_cast<uint32_t>(power->settings.charge_limit);

    // The flag makes this happen once. It also opens the way for client voltage requests and for
    // the step from 5 V to 9 V.
    if (power_charge_stat_starts_pd(status.chg_stat) && !power->state.pd_initialized) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Comes last so that the battery state is judged by this tick's charge and charging flag.
    power_process_battery_state(power, power->info.charge, power->info.is_charging);
}
