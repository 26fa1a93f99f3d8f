// Client side of the record "power": requests posted to the service's queue.
#include "power_i.h"

#include <core/check.h>
#include <string.h>
#include <stdlib.h>

namespace {

void send(Power* power, const PowerMessage* message) {
    vela_check(
        vela_message_queue_put(power->message_queue, message, VelaWaitForever) == VelaStatusOk);
}

} // namespace

VelaPubSub* power_get_pubsub(Power* power) {
    vela_check(power);
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    vela_check(power);
    bool ready = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryReady;
    message.lock = vela_api_lock_alloc_locked();
    message.param_bool = &ready;
    send(power, &message);
    vela_api_lock_wait_unlock_and_free(message.lock);
    return ready;
}

void power_load_bat_cal(Power* power, const char* path) {
    vela_check(power);
    vela_check(path);
    PowerMessage message = {};
    message.type = PowerMessageTypeLoadBatCal;
    message.param_str_owned = strdup(path);
    send(power, &message);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    vela_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    send(power, &message);
}
