// Stand-in for the power service until the charger, battery and USB PD parts exist: it owns the
// announcement hub and publishes the record "power", so that subscribers (the storage service)
// can start; it announces nothing itself. Tests publish PowerEvent messages on its hub.
#include "power.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>

struct Power {
    VelaPubSub* event_pubsub;
};

VelaPubSub* power_get_pubsub(Power* power) {
    vela_check(power);
    return power->event_pubsub;
}

int32_t power_srv(void* context) {
    UNUSED(context);
    Power* power = (Power*)malloc(sizeof(Power));
    power->event_pubsub = vela_pubsub_alloc();
    vela_record_create(RECORD_POWER, power);
    for (;;)
        vela_thread_flags_wait(1U << 30, VelaFlagWaitAny, VelaWaitForever);
}
