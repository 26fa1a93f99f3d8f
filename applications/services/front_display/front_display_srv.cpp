// The front display service: messages from clients and from its own interrupts (supply edge,
// transfer done) and the power event, one at a time on the service thread.
#include "front_display_driver.h"
#include "front_display_i.h"
#include "front_display_scan.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vela_hal_display.h>

#include <stdlib.h>
#include <string.h>

// Keeps the front matrix showing the newest frame while its supply comes and goes. Interrupts and
// the power event only post messages; message_callback takes one per call, handle changes the
// shared FrontDisplaySrv state, and a closing check sends last_frame when the display is enabled,
// idle and marked need_update. The fade timer belongs to the same event loop as the queue, so this
// state is used without a lock. The scan and driver must be started and stopped as a pair, because
// the scan's own checks crash on a second init or deinit.
#define TAG "FrontDisplaySrv"

// Queue slots are sized by this struct, so growth costs memory in each one; with pointers of
// another size the check passes without testing anything.
static_assert(sizeof(void*) != 4 || sizeof(FrontDisplayMessage) == 12);

namespace {

constexpr uint32_t kSupplySettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// The zero timeout keeps an interrupt from blocking, so a full queue is a crash and not a lost
// message. The empty initialiser leaves api_lock null, which tells message_callback that nobody is
// waiting.
void post_from_isr(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    vela_check(vela_message_queue_put(srv->message_queue, &message, 0) == VelaStatusOk);
}

void on_supply_edge(void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    // The message follows the pin's level at the time of the read, not the direction of the edge
    // that raised the interrupt.
    post_from_isr(
        srv,
        vela_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

void on_transfer_done(void* context) {
    post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

void on_power_event(const void* message, void* context) {
    if (static_cast<const PowerEvent*>(message)->type != PowerEventBatteryPresent)
        return;
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeBatteryReady;
    // Unlike the interrupt path, this one may wait for a free slot.
    vela_check(vela_message_queue_put(srv->message_queue, &m, VelaWaitForever) == VelaStatusOk);
}

// While blanked, the fade value counts (0 once the fade has ended); otherwise the configured
// brightness applies directly.
uint8_t effective_brightness(const FrontDisplaySrv* srv) {
    return srv->is_blanked ? srv->brightness_current : srv->brightness_override;
}

void send_last_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    // Stays set until DrawEnd arrives, which keeps a second transfer from starting over this one.
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// Scan, driver and the transfer-done report; false when the chips never took a transfer.
bool display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    if (!front_display_driver_init(effective_brightness(srv))) {
        // Both halves are undone even after a failed start: front_display_scan_init checks that no
        // scan exists, so a leftover one would crash the next attempt.
        front_display_driver_deinit();
        front_display_scan_deinit();
        return false;
    }
    front_display_driver_set_update_callback(on_transfer_done, srv);
    front_display_scan_start();
    const bool started = front_display_driver_start();
    if (!started) {
        front_display_driver_deinit();
        front_display_scan_deinit();
        return false;
    }
    vela_delay_ms(kStartSettleMs);
    return true;
}

void display_stop(FrontDisplaySrv* srv) {
    // An Off message can arrive when nothing runs, and front_display_scan_deinit would then fail
    // its check.
    if (srv->enabled) {
        front_display_driver_deinit();
        front_display_scan_deinit();
    }
    srv->enabled = false;
    srv->send_in_progress = false;
}

void supply_reset() {
    // The pin interrupt is off during the power cycle, so the edges made here do not post Off and
    // On messages for a restart already under way. The two waits hold the service thread for 100
    // ms.
    vela_hal_display_power_pin_interrupt_disable();
    vela_hal_display_power_disable();
    vela_delay_ms(kSupplySettleMs);
    vela_hal_display_power_enable();
    vela_delay_ms(kSupplySettleMs);
    vela_hal_display_power_pin_interrupt_enable();
}

void turn_on(FrontDisplaySrv* srv) {
    if (srv->enabled)
        return;
    supply_reset();
    srv->enabled = display_start(srv);
    // Marks last_frame for sending, so the restarted chips get the picture again as soon as the
    // current message is finished.
    srv->need_update = srv->enabled;
}

void drop_power_subscription(FrontDisplaySrv* srv) {
    if (!srv->power_subscription)
        return;
    vela_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
    srv->power_subscription = nullptr;
}

void transition_tick(void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    // A full fade takes about 24 ticks: brightness 100 gives a step of 4, so 25 ticks from 0 to
    // 100. Below 24 the division gives 0, and the minimum of 1 keeps the fade moving.
    int step = srv->brightness_override / 24;
    if (step < 1)
        step = 1;
    if (srv->is_blanked)
        step = -step;
    int next = int(srv->brightness_current) + step;
    // Clamped as an int before narrowing: 2 - 4 = -2 would otherwise become 254 in the uint8_t.
    next = next < 0 ? 0 : next > 100 ? 100 : next;
    srv->brightness_current = uint8_t(next);
    if (srv->enabled)
        front_display_driver_set_brightness(srv->brightness_current);
    srv->need_update = true;
    const bool done = srv->is_blanked ? srv->brightness_current == 0
                                      : srv->brightness_current >= srv->brightness_override;
    if (done)
        vela_event_loop_timer_stop(srv->transition_timer);
}

void set_blanked(FrontDisplaySrv* srv, bool blanked) {
    // During a fade only the direction changes; the next tick goes on from the present brightness,
    // without a jump to either end.
    if (vela_event_loop_timer_is_running(srv->transition_timer)) {
        srv->is_blanked = blanked;
        return;
    }
    srv->is_blanked = blanked;
    srv->brightness_current = blanked ? srv->brightness_override : 0;
    vela_event_loop_timer_start(srv->transition_timer, FRONT_DISPLAY_FADE_TICKS);
}

void handle(FrontDisplaySrv* srv, const FrontDisplayMessage& m) {
    switch (m.type) {
    case FrontDisplayMessageTypeDraw:
        vela_check(m.frame_buffer);
        // A frame drawn while blanked is dropped, not stored, so last_frame keeps its earlier
        // picture.
        if (srv->is_blanked)
            break;
        memcpy(srv->last_frame, m.frame_buffer, sizeof(srv->last_frame));
        // During a transfer the new frame only replaces last_frame. Several draws in that time
        // therefore collapse into one send of the newest.
        if (srv->enabled && !srv->send_in_progress)
            send_last_frame(srv);
        else
            srv->need_update = true;
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        if (srv->power_off_pending) {
            vela_hal_display_power_disable();
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeBrightness:
        srv->brightness_override = m.brightness;
        if (srv->enabled)
            front_display_driver_set_brightness(effective_brightness(srv));
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking:
        set_blanked(srv, m.bool_param);
        break;
    case FrontDisplayMessageTypeSleep:
        if (m.bool_param) {
            if (!srv->enabled)
                break;
            // With no transfer running, message_callback sends this black frame right after the
            // message, and its DrawEnd then switches the supply off.
            memset(srv->last_frame, 0, sizeof(srv->last_frame));
            srv->need_update = true;
            front_display_scan_output_enable(false);
            srv->power_off_pending = true;
        } else {
            // Also cancels a switch-off that is still waiting for its transfer to end.
            vela_hal_display_power_enable();
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeOn:
        turn_on(srv);
        break;
    case FrontDisplayMessageTypeOff:
        display_stop(srv);
        break;
    case FrontDisplayMessageTypeBatteryReady:
        drop_power_subscription(srv);
        turn_on(srv);
        break;
    default:
        vela_crash("FrontDisplaySrv: Unknown message");
    }
}

void message_callback(VelaEventLoopObject* object, void* context) {
    (void)object;
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage m;
    if (vela_message_queue_get(srv->message_queue, &m, 0) != VelaStatusOk)
        vela_crash("FrontDisplaySrv: Failed to get message from queue");
    handle(srv, m);
    // Released only after handle has copied the frame, so a waiting client can reuse its buffer;
    // it does not wait for the transfer itself.
    if (m.api_lock)
        vela_api_lock_unlock(m.api_lock);
    if (srv->enabled && !srv->send_in_progress && srv->need_update)
        send_last_frame(srv);
}

FrontDisplaySrv* front_display_alloc() {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    vela_check(srv);
    srv->brightness_override = 100;
    srv->event_loop = vela_event_loop_alloc();
    srv->transition_timer = vela_event_loop_timer_alloc(
        srv->event_loop, transition_tick, VelaEventLoopTimerTypePeriodic, srv);
    srv->message_queue =
        vela_message_queue_alloc(FRONT_DISPLAY_QUEUE_SLOTS, sizeof(FrontDisplayMessage));
    vela_event_loop_subscribe_message_queue(
        srv->event_loop, srv->message_queue, VelaEventLoopEventIn, message_callback, srv);

    srv->power = static_cast<Power*>(vela_record_open(RECORD_POWER));
    vela_hal_display_power_pin_init();
    vela_hal_display_power_enable();
    vela_hal_display_power_pin_attach_callback(on_supply_edge, srv);
    vela_delay_ms(kSupplySettleMs);

    // Subscribing before asking closes the gap in which the battery could become ready unnoticed.
    // If both paths fire, the late BatteryReady message finds no subscription to drop, and turn_on
    // returns at once when the display already runs.
    srv->power_subscription =
        vela_pubsub_subscribe(power_get_pubsub(srv->power), on_power_event, srv);
    if (power_is_battery_ready(srv->power)) {
        srv->enabled = display_start(srv);
        drop_power_subscription(srv);
    }
    // Published last, so whoever opens the record finds the queue and supply set up.
    vela_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

} // namespace

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* srv = front_display_alloc();
    vela_log_print_format(VelaLogLevelInfo, TAG, "Front Display Service started");
    vela_event_loop_run(srv->event_loop);
    vela_crash("FrontDisplaySrv: event loop ended");
}
