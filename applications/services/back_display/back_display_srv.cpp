// The service thread: start-up, and the events of each wake-up in a fixed order (a new frame is
// taken before a tearing signal of the same wake-up writes it).
#include "back_display_i.h"

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

#include <stdlib.h>

namespace {

// Moves packed frames and settings to the SSD1320 panel. Start-up builds the state, initialises
// the panel and ties its refresh pin to an interrupt that does no more than set an event bit. Each
// wake-up swaps in a drawn frame, writes it if the tearing bit is set and dirty is true, and
// applies changed properties last. Events are bits, so several requests of one kind may be served
// once, with the state as it stands then.
void on_tearing(void* context) {
    vela_check(context);
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(context);
    vela_event_loop_set_custom_event(srv->event_loop, BackDisplayEventTearing);
}

void take_new_frame(BackDisplaySrv* srv) {
    vela_check(vela_mutex_acquire(srv->buffers_mutex, VelaWaitForever) == VelaStatusOk);
    // Swapping the pointers avoids copying a frame under the lock. The former send_buffer becomes
    // the next drawing target even if it was never written to the panel.
    uint8_t* drawn = srv->draw_buffer;
    srv->draw_buffer = srv->send_buffer;
    srv->send_buffer = drawn;
    srv->dirty = true;
    vela_check(vela_mutex_release(srv->buffers_mutex) == VelaStatusOk);
}

void apply_properties(BackDisplaySrv* srv, uint32_t events) {
    vela_check(vela_mutex_acquire(srv->property_mutex, VelaWaitForever) == VelaStatusOk);
    if (events & BackDisplayEventUpdateContrast)
        ssd1320_set_contrast(srv->sensor_contrast);
    if (events & BackDisplayEventUpdateGamma)
        ssd1320_set_grayscale_table(&srv->gamma_table);
    // The panel gets the resulting state, not each request: with two holders and one released it
    // is still told to sleep.
    if (events & BackDisplayEventUpdateSleep)
        ssd1320_sleep_mode(srv->sleep_holders != 0);
    vela_check(vela_mutex_release(srv->property_mutex) == VelaStatusOk);
}

} // namespace

void back_display_handle_events(uint32_t events, void* context) {
    vela_check(context);
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw)
        take_new_frame(srv);
    if ((events & BackDisplayEventTearing) && srv->dirty) {
        // The GUI fills only draw_buffer: send_buffer is read here without the lock.
        ssd1320_draw(srv->send_buffer);
        // Later tearing signals write nothing until another frame is taken.
        srv->dirty = false;
    }
    if (events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateGamma |
                  BackDisplayEventUpdateSleep))
        apply_properties(srv, events);
}

BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* srv =
        static_cast<BackDisplaySrv*>(malloc(sizeof(BackDisplaySrv))); // zero-filled
    srv->event_loop = vela_event_loop_alloc();
    srv->buffers_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    srv->property_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->dirty = false;
    srv->sensor_contrast = BACK_DISPLAY_CONTRAST_DEFAULT;
    vela_event_loop_set_custom_event_callback(srv->event_loop, back_display_handle_events, srv);

    ssd1320_init();
    ssd1320_set_contrast(srv->sensor_contrast);

    // The interrupt is armed only now because on_tearing needs the event loop, and its event leads
    // to a panel write.
    vela_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
    vela_hal_gpio_add_int_callback(&gpio_back_display_fr, on_tearing, srv);

    vela_thread_set_current_priority(VelaThreadPriorityHigh);
    // Published last, so a client that opens the record finds buffers, mutexes and loop in place.
    vela_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* srv = back_display_alloc();
    vela_event_loop_run(srv->event_loop);
    return 0;
}
