/* The USB Power Delivery sink on UCPD1: created with the power service, started by it, run on
 * the power thread through the queue that power_usb_pd_alloc returns (the power service's loop
 * calls power_usb_pd_msg_handler for it). Every contract or passive-current change is reported
 * with power_on_usb_pd_update. The functions are for the power thread, but for
 * power_usb_pd_get_capabilities (any thread); a second start or a handler called with another
 * queue crashes. Bytes from the cable are checked and, when bad, logged and dropped. */
#pragma once

#include <core/message_queue.h>
#include <usb_pd_msg.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef struct {
    uint32_t passive_mode_current; /* mA */
    uint8_t cap_number;
    uint8_t cc_line;        /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current; /* object position of the accepted capability, 0 for none */
    PowerUsbPdCap cap[PD_MSG_MAX_CAPS];
} PowerUsbPdCapability;

PowerUsbPd* power_usb_pd_alloc(VelaMessageQueue** pd_queue);
void power_usb_pd_start(PowerUsbPd* pd);
/* current_ma 0: the most the chosen capability gives. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);
/* Event-loop callback of the queue; context is the PowerUsbPd. */
void power_usb_pd_msg_handler(VelaEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
