// Client side of the front display service: one request message, waited for.
#include "front_display_i.h"

#include <core/check.h>

namespace {

// Turns each client call into a message on the service's queue and blocks until it is answered.
// request attaches a lock that starts out locked, posts the message, waits for the service to
// unlock it and then frees it. These calls must not come from the thread that serves the queue, as
// it would wait for itself.
void request(FrontDisplaySrv* srv, FrontDisplayMessage& message) {
    vela_check(srv);
    message.api_lock = vela_api_lock_alloc_locked();
    vela_check(
        vela_message_queue_put(srv->message_queue, &message, VelaWaitForever) == VelaStatusOk);
    vela_api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    vela_check(srv);
    vela_check(frame_buffer);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    // Only the pointer travels, so the caller's buffer must stay unchanged until request returns.
    message.frame_buffer = frame_buffer;
    request(srv, message);
}

void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness) {
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    request(srv, message);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBlanking;
    message.bool_param = blanked;
    request(srv, message);
}

void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep) {
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeSleep;
    message.bool_param = sleep;
    request(srv, message);
}
