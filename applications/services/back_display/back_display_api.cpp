// The calls other threads make: frames in, panel properties changed. Each only fills the
// service's state under its lock and raises an event; the panel is written on the service thread.
#include "back_display_i.h"

#include <core/check.h>

#include <string.h>

namespace {

// Carries frames and panel settings from the calling threads into the shared BackDisplaySrv. A
// frame is packed into draw_buffer under buffers_mutex, while contrast, gamma table and sleep
// count change under property_mutex. The matching event bit is raised once the mutex is released,
// and the service thread takes the same mutex to handle it, so it reads no half-written state.
void lock(VelaMutex* mutex) {
    vela_check(vela_mutex_acquire(mutex, VelaWaitForever) == VelaStatusOk);
}

void unlock(VelaMutex* mutex) {
    vela_check(vela_mutex_release(mutex) == VelaStatusOk);
}

} // namespace

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    vela_check(srv);
    vela_check(data);
    lock(srv->buffers_mutex);
    back_display_pack(srv->draw_buffer, data);
    unlock(srv->buffers_mutex);
    vela_event_loop_set_custom_event(srv->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast) {
    vela_check(srv);
    lock(srv->property_mutex);
    srv->sensor_contrast = contrast.val;
    unlock(srv->property_mutex);
    vela_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table) {
    vela_check(srv);
    vela_check(table);
    lock(srv->property_mutex);
    memcpy(srv->gamma_table, *table, sizeof(BackDisplayGammaTable));
    unlock(srv->property_mutex);
    vela_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateGamma);
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    vela_check(srv);
    lock(srv->property_mutex);
    if (sleep) {
        ++srv->sleep_holders;
    } else {
        // A false needs an earlier true: the count is unsigned, so going below 0 would wrap to a
        // huge value. Two trues and one false leave 1, which still means sleep.
        vela_check(srv->sleep_holders > 0);
        --srv->sleep_holders;
    }
    unlock(srv->property_mutex);
    vela_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateSleep);
}
