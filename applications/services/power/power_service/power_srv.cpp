// The power service: charger bring-up, its interrupt, the once-a-second update and the requests.
// Everything but the GPIO interrupt runs on the service's own thread, one callback at a time.
#include "power_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/kernel.h>
#include <vela_hal.h>
#include <vela_hal_cortex.h>
#include <vela_hal_gpio.h>
#include <vela_hal_power.h>
#include <vela_hal_power_917.h>
#include <vela_hal_resources.h>

#include <stdlib.h>
#include <string.h>

#define TAG "Power"

namespace {

// Up to four requests can wait while a callback runs; the service takes them off the queue one at
// a time.
constexpr uint32_t kMessageSlots = 4;
// Time allowed for the charger to cut the supply after a hardware reset, before
// power_handle_reboot gives up and crashes.
constexpr uint32_t kHardwareResetWaitMs = 100;

struct FlagLine {
    uint32_t flag;
    const char* text;
};
// Feeds the debug log alone: power_on_interrupt prints the text of each entry whose bit is set. A
// bit without an entry still shows in the hexadecimal line, and the handling of the interrupt does
// not depend on this table.
constexpr FlagLine kFlagLines[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

// Runs on the event loop's thread, like the message and interrupt handlers, which is why they can
// share the fields of Power without a lock.
void power_tick_callback(void* context) {
    power_update_info(static_cast<Power*>(context));
}

// An interrupt must not wait for the I2C bus, so the real work is left to power_on_interrupt on
// the service thread. The semaphore counts to one: several edges before the loop gets to it end up
// as a single pass.
void power_gpio_isr(void* context) {
    vela_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void power_on_interrupt(VelaEventLoopObject* object, void* context) {
    UNUSED(object);
    Power* power = static_cast<Power*>(context);
    // The zero timeout is enough because the loop calls this only after the semaphore was
    // released. Taking it here uses up the signal and makes room for the next edge.
    vela_check(vela_semaphore_acquire(power->gpio_semaphore, 0) == VelaStatusOk);
    vela_hal_i2c_acquire(POWER_BUS);
    uint32_t flags = 0;
    if (!bq25798_get_charger_irq_flags(POWER_BUS, &flags))
        vela_log_print_format(VelaLogLevelError, TAG, "Charger interrupt flags unreadable");
    vela_log_print_format(
        VelaLogLevelDebug, TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for (const FlagLine& line : kFlagLines)
        if (flags & line.flag)
            vela_log_print_format(VelaLogLevelDebug, TAG, "%s", line.text);
    Bq25798ChargerStatus status;
    // The struct has no starting value, so its fields may be looked at only when this read
    // succeeded.
    const bool status_read = bq25798_get_charger_status(POWER_BUS, &status);
    if (status_read && (flags & Bq25798ChargerFlagVbusPresent)) {
        // With VBUS there, the charger gets the limit the service currently holds: the default
        // from power_alloc, or the last USB PD contract after capping.
        if (status.vbus_present)
            bq25798_set_input_current_limit(POWER_BUS, power->input_current_limit);
        const bool connected = status.vbus_present;
        // The flag says that VBUS presence was reported, not that it differs from what is known.
        // The comparison keeps a repeated flag from announcing the same state twice.
        if (connected != power->state.usb_connected) {
            power->state.usb_connected = connected;
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // Done on every interrupt, whichever flags were set, since power_update_info takes its
    // voltages, currents and temperatures from this ADC.
    bq25798_adc_enable(POWER_BUS, true);
    vela_hal_i2c_release(POWER_BUS);
}

void power_handle_shutdown(Power* power, bool full_shutdown) {
    // Announced before the charger is told to switch, while there is still power for subscribers
    // to react.
    power_publish(power, PowerEventShutdown);
    vela_hal_i2c_acquire(POWER_BUS);
    bq25798_power_switch(POWER_BUS, full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
    vela_hal_i2c_release(POWER_BUS);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    // The cast turns a negative mode into a very large number, so this one comparison refuses
    // values on both sides of the range.
    vela_check(static_cast<uint32_t>(mode) <= PowerRebootDfu917);
    // PowerRebootNormal917 resets the 917 and returns to the event loop with this service still
    // running, so it is the one mode that does not announce a shutdown.
    if (mode != PowerRebootNormal917)
        power_publish(power, PowerEventShutdown);
    if (mode == PowerRebootHardware) {
        vela_hal_i2c_acquire(POWER_BUS);
        bq25798_power_switch(POWER_BUS, Bq25798PowerReset);
        vela_hal_i2c_release(POWER_BUS);
        // The reset takes effect from outside, by the charger, so the code has to wait for it.
        // Reaching the crash means that the supply was not cut in time.
        vela_delay_ms(kHardwareResetWaitMs);
        vela_crash("Should never happen");
    }
    // PowerRebootNormal passes through both this test and the next one. The 917 has to come first,
    // because nothing placed after vela_hal_power_reset can be counted on to run.
    if (mode == PowerRebootNormal || mode == PowerRebootNormal917)
        vela_hal_power_reset_917(false);
    else if (mode == PowerRebootDfu917)
        vela_hal_power_reset_917(true);
    if (mode == PowerRebootNormal || mode == PowerRebootNormalU5)
        vela_hal_power_reset();
    if (mode == PowerRebootDfuU5) {
        // Must come before the jump: once the jump has left the firmware, nothing here can shut
        // the hardware down any more.
        vela_hal_deinit_early();
        vela_hal_cortex_jump(VelaHalCortexJumpDFU);
    }
}

// Runs for each PowerMessageTypeUsbPdUpdate, with the contract in mV and mA. It logs what the
// source offers, copies that for clients, may ask for 9 V, and at the end passes the current on to
// the charger.
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "USB PD Mode: %.3fV %.3fA", voltage / 1000.0, current / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "PD Capabilities: %u (default %.3fA)",
        caps.cap_number,
        caps.passive_mode_current / 1000.0);
    // Bounded by the array size as well as by the reported count, so a larger cap_number cannot
    // lead the loop past the end of cap.
    for (uint8_t i = 0; i < caps.cap_number && i < PD_MSG_MAX_CAPS; i++) {
        const PowerUsbPdCap* cap = &caps.cap[i];
        if (cap->is_fixed)
            vela_log_print_format(
                VelaLogLevelInfo,
                TAG,
                "[%u] fixed %.3fV %.3fA",
                cap->pdo_id,
                cap->voltage_max / 1000.0,
                cap->current_max / 1000.0);
        else
            vela_log_print_format(
                VelaLogLevelInfo,
                TAG,
                "[%u] PPS %.3f-%.3fV %.3fA",
                cap->pdo_id,
                cap->voltage_min / 1000.0,
                cap->voltage_max / 1000.0,
                cap->current_max / 1000.0);
    }
    power->pd_info.cc_line = caps.cc_line;
    power->pd_info.cap_id = caps.cap_id_current;
    power->pd_info.passive_mode_current = caps.passive_mode_current;
    power->pd_info.cap_number = caps.cap_number;
    // Copied field by field because the list from the USB PD code and the one handed to clients
    // have different element types.
    for (uint8_t i = 0; i < PD_MSG_MAX_CAPS; i++) {
        PowerPdCapability* to = &power->pd_info.cap[i];
        to->voltage_min = caps.cap[i].voltage_min;
        to->voltage_max = caps.cap[i].voltage_max;
        to->current_max = caps.cap[i].current_max;
        to->pdo_id = caps.cap[i].pdo_id;
        to->is_fixed = caps.cap[i].is_fixed;
    }
    // A source starts at 5 V, so the first contract leads to a request for 9 V, provided that it
    // offers more than one capability. When the 9 V contract arrives as a new update, voltage is
    // 9000 and the test fails, which ends the exchange.
    if (voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    // pd_info keeps the contract as agreed, while input_current_limit gets the capped figure. A
    // 5000 mA contract is reported as 5000 in current_max, but the charger is set to 3300.
    power->pd_info.voltage_set = voltage;
    power->pd_info.current_max = current;
    // The contract comes from the source at the other end of the cable: a 5 A one is valid
    // there, but the charger's input takes 3.3 A at most.
    if (current > BQ25798_INPUT_CURRENT_MAX_MA) {
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "Input current limited to %lumA",
            (unsigned long)BQ25798_INPUT_CURRENT_MAX_MA);
        current = BQ25798_INPUT_CURRENT_MAX_MA;
    }
    // Stored as well as sent, since power_on_interrupt applies it again when VBUS is reported and
    // power_update_info copies it into the info record.
    power->input_current_limit = current;
    vela_hal_i2c_acquire(POWER_BUS);
    bq25798_set_input_current_limit(POWER_BUS, current);
    vela_hal_i2c_release(POWER_BUS);
}

// Runs on the service thread. Answers are written through pointers into the client's memory, so
// that memory has to stay valid until the lock is released at the end. An unknown type crashes
// instead of being dropped.
void power_handle_message(Power* power, PowerMessage* message) {
    switch (message->type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(power, false);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(power, message->reboot_mode);
        break;
    // The whole record is copied between two callbacks, so a client never gets a mix of values
    // from two updates.
    case PowerMessageTypeGetInfo:
        vela_check(message->power_info);
        *message->power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *message->param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *message->param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        // This is not a lasting choice: when the charge changes later, power_limit_battery_charge
        // may switch the charger the other way.
        power_set_charger_enable(power, *message->param_bool);
        break;
    case PowerMessageTypeSetChargeLimit:
        break; // the limit stays at its default in this system
    case PowerMessageTypeSetChargeCurrent:
        // Zero is accepted, anything negative or above the charger's maximum crashes. The check
        // has to precede the cast, which would turn -1 into a huge unsigned current.
        vela_check(
            *message->param_int >= 0 && *message->param_int <= BQ25798_CHARGE_CURRENT_MAX_MA);
        power->charger_current_limit = static_cast<uint32_t>(*message->param_int);
        vela_hal_i2c_acquire(POWER_BUS);
        bq25798_set_charge_current_limit(POWER_BUS, power->charger_current_limit);
        vela_hal_i2c_release(POWER_BUS);
        break;
    case PowerMessageTypePdGetInfo:
        vela_check(message->pd_info);
        *message->pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // Without a battery, or before USB PD was started by the update, the request is dropped
        // silently; the client is still released below. The parameter is a voltage in mV, as in
        // the 9000 request of power_handle_pd_update.
        if (power->state.battery_ready && power->state.pd_initialized)
            power_usb_pd_request_power(
                power->usb_pd, static_cast<uint32_t>(*message->param_int), 0);
        break;
    case PowerMessageTypeLoadBatCal: {
        PowerBatCalibration* cal = power_load_bat_calibration(message->param_str_owned);
        if (cal)
            power->bat_cal = cal; // the one replaced stays allocated: clients may hold it
        // The message owns the path, so it is freed whether or not the file could be loaded. After
        // a failed load the calibration in use stays in place.
        free(message->param_str_owned);
        break;
    }
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message->pd_mode.voltage, message->pd_mode.current);
        break;
    default:
        vela_crash("Unknown power message");
    }
    // Has to be the last step: the waiting client may read its answer, and give up the memory
    // behind the pointers, as soon as it is released. A message without a lock has nobody waiting.
    if (message->lock)
        vela_api_lock_unlock(message->lock);
}

void power_message_callback(VelaEventLoopObject* object, void* context) {
    UNUSED(object);
    Power* power = static_cast<Power*>(context);
    PowerMessage message;
    // The loop calls this when the queue holds a message, so a zero timeout is enough and an empty
    // queue counts as a programming error.
    vela_check(vela_message_queue_get(power->message_queue, &message, 0) == VelaStatusOk);
    power_handle_message(power, &message);
}

// Builds everything the callbacks use, but none of them runs yet: the loop is started at the end
// of power_run, on the same thread.
Power* power_alloc(void) {
    Power* power = static_cast<Power*>(malloc(sizeof(Power)));
    power->event_loop = vela_event_loop_alloc();
    // At most one pending signal, and none at the start.
    power->gpio_semaphore = vela_semaphore_alloc(1, 0);
    power->message_queue = vela_message_queue_alloc(kMessageSlots, sizeof(PowerMessage));
    power->input_current_limit = POWER_INPUT_CURRENT_DEFAULT_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_DEFAULT_MA;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    // Gives the update a usable curve from the first tick, even if no calibration file can be
    // loaded.
    power->bat_cal = power_get_crude_calibration();
    // No real charge is negative, so this start value cannot be taken for an earlier result of
    // power_charge_filter.
    power->charge_last = -1.0f;
    power->settings.charge_limit = POWER_CHARGE_LIMIT_DEFAULT;
    vela_event_loop_subscribe_message_queue(
        power->event_loop,
        power->message_queue,
        VelaEventLoopEventIn,
        power_message_callback,
        power);
    // The USB PD code creates its own queue and hands it back here. Its messages are then handled
    // on this thread too, in turn with the requests and the tick.
    VelaMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vela_event_loop_subscribe_message_queue(
        power->event_loop, pd_queue, VelaEventLoopEventIn, power_usb_pd_msg_handler, power->usb_pd);
    vela_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power->event_pubsub = vela_pubsub_alloc();
    power_load_bat_cal(power, POWER_BAT_CAL_FACTORY_PATH);
    return power;
}

void power_run(Power* power) {
    vela_log_print_format(VelaLogLevelInfo, TAG, "Configuring interrupt source");
    // The semaphore and the pin are set up before the charger is touched. An edge during the
    // bring-up is held in the semaphore and handled once the loop runs.
    vela_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, VelaEventLoopEventIn, power_on_interrupt, power);
    vela_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vela_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    vela_log_print_format(VelaLogLevelInfo, TAG, "Initializing charger");
    vela_hal_i2c_acquire(POWER_BUS);
    power->state.charger_alive = bq25798_init(POWER_BUS);
    if (power->state.charger_alive) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "Charger is ready");
        // Reset first, configure second: in the other order the reset would throw the
        // configuration away.
        bq25798_reset(POWER_BUS);
        bq25798_set_cfg(POWER_BUS);
    } else {
        vela_log_print_format(VelaLogLevelError, TAG, "Charger is absent");
    }

    // Starts zeroed, so that if the read leaves it untouched the service begins with neither USB
    // nor a battery.
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(POWER_BUS, &status);
    power->state.usb_connected = status.vbus_present;
    if (status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        vela_log_print_format(VelaLogLevelInfo, TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        vela_log_print_format(VelaLogLevelInfo, TAG, "Battery is not present");
    }

    // USB PD is not started here; power_update_info does it once the charge status allows.
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    // Both limits are written after the reset and the configuration, so that neither of those can
    // replace them.
    bq25798_set_charge_current_limit(POWER_BUS, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(POWER_BUS, POWER_CHARGE_VOLTAGE_MV);
    vela_hal_i2c_release(POWER_BUS);

    // Published last, when the state and limits are set, so whoever opens the record finds a
    // service that is ready. Clients learn the starting state by asking, as the battery event
    // above was sent before they could subscribe through the record.
    vela_record_create(RECORD_POWER, power);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Running event loop");
    vela_event_loop_run(power->event_loop);
}

} // namespace

void power_publish(Power* power, PowerEventType type) {
    // Only the type is filled in. The callers in the update store the new value first, so it is
    // already in place when the event goes out.
    PowerEvent event = {type};
    vela_pubsub_publish(power->event_pubsub, &event);
}

// Takes the bus itself, so a caller has to release it first, as power_update_info does.
// charger_enabled holds the requested state until the next update replaces it with what the
// charger reports.
void power_set_charger_enable(Power* power, bool enable) {
    vela_log_print_format(VelaLogLevelDebug, TAG, "Charger enable: %s", enable ? "true" : "false");
    power->charger_enabled = enable;
    vela_hal_i2c_acquire(POWER_BUS);
    bq25798_charge_enable(POWER_BUS, enable);
    vela_hal_i2c_release(POWER_BUS);
}

// Called when the whole-percent charge has changed, not on every tick. Keep leaves the charger as
// it is, whoever switched it last.
void power_limit_battery_charge(Power* power) {
    switch (power_charge_limit_action(power->settings.charge_limit, power->info.charge)) {
    case PowerChargeLimitStop:
        vela_log_print_format(VelaLogLevelDebug, TAG, "Charge limit exceeded");
        power_set_charger_enable(power, false);
        break;
    case PowerChargeLimitStart:
        vela_log_print_format(VelaLogLevelDebug, TAG, "Discharge limit exceeded");
        power_set_charger_enable(power, true);
        break;
    case PowerChargeLimitKeep:
        break;
    }
}

static void power_battery_state_transition(Power* power, PowerBatteryState next) {
    if (next == power->battery_state)
        return;
    vela_log_print_format(
        VelaLogLevelDebug,
        TAG,
        "Battery state transition: %s -> %s",
        power_battery_state_text(power->battery_state),
        power_battery_state_text(next));
    // The old state is closed before the new one opens, so subscribers see the stop event first
    // and then the start event. battery_state changes between the two, and an unchanged state
    // sends neither.
    power_publish(power, power_battery_stop_event(power->battery_state));
    power->battery_state = next;
    power_publish(power, power_battery_start_event(next));
}

void power_process_battery_state(Power* power, uint8_t charge, bool charging) {
    power_battery_state_transition(
        power, power_battery_next_state(power->battery_state, charge, charging));
}

int32_t power_srv_app(void* context) {
    UNUSED(context);
    // power_run stays in the event loop for as long as the service lives, so Power is never freed
    // here and a return counts as a fatal error.
    power_run(power_alloc());
    vela_crash("Power event loop ended");
}
