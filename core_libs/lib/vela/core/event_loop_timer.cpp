/*
 * Starting, stopping and freeing a timer only records a request on it, queues the timer and raises
 * the timer flag; vela_event_loop_process_timer_queue later makes the real change to the list of
 * active timers. That list stays sorted by remaining ticks, so its first node alone decides how
 * long the loop may wait and which timer fires next. Both lists are touched without a lock, which
 * works because the entry points check for the owner thread.
 */
#include "event_loop_i.h"

#include <core/check.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stdlib.h>

namespace {

VelaEventLoopTimer* timer_of_list(VelaEventLoopListNode* node) {
    return VELA_EVENT_LOOP_CONTAINER_OF(node, VelaEventLoopTimer, timer_list_link);
}

VelaEventLoopTimer* timer_of_queue(VelaEventLoopListNode* node) {
    return VELA_EVENT_LOOP_CONTAINER_OF(node, VelaEventLoopTimer, timer_queue_link);
}

uint32_t remaining(const VelaEventLoopTimer* timer, uint32_t now) {
    return vela_event_loop_remaining(timer->interval, timer->start_time, now);
}

// Sorted by remaining time; among equals the one scheduled first stays first.
void schedule(VelaEventLoop* loop, VelaEventLoopTimer* timer) {
    // One tick reading serves every comparison, so the order cannot shift while the list is
    // walked. Overdue timers all count as 0 left and therefore keep their existing order.
    const uint32_t now = xTaskGetTickCount();
    const uint32_t left = remaining(timer, now);
    VelaEventLoopListNode* position = loop->timer_list.prev;
    while (position != &loop->timer_list && remaining(timer_of_list(position), now) > left) {
        position = position->prev;
    }
    vela_event_loop_list_insert_after(position, &timer->timer_list_link);
}

void check_timer(const VelaEventLoopTimer* timer) {
    vela_check(timer);
    vela_event_loop_check_owner(timer->owner);
}

void enqueue_request(VelaEventLoopTimer* timer, VelaEventLoopTimerRequest request) {
    VelaEventLoop* loop = timer->owner;
    // A timer has a single queue link, so a newer request replaces the waiting one and moves to
    // the back: start followed by stop before the next pass applies just the stop. A queued free
    // is final, hence the check before the unlink.
    if (timer->request != VelaEventLoopTimerRequestNone) {
        vela_check(timer->request != VelaEventLoopTimerRequestFree);
        vela_event_loop_list_remove(&timer->timer_queue_link);
    }
    timer->request = request;
    vela_event_loop_list_push_back(&loop->timer_queue, &timer->timer_queue_link);
    vela_event_loop_set_flag(loop, VelaEventLoopFlagTimer);
}

} // namespace

uint32_t vela_event_loop_timer_wait_time(VelaEventLoop* loop) {
    if (vela_event_loop_list_empty(&loop->timer_list))
        return VelaWaitForever;
    // All remaining times shrink at the same rate and stop at 0, so the order set at insertion
    // still holds and the first node has the minimum.
    return remaining(timer_of_list(loop->timer_list.next), xTaskGetTickCount());
}

void vela_event_loop_process_timer_queue(VelaEventLoop* loop) {
    VelaEventLoopListNode* node;
    while ((node = vela_event_loop_list_pop_front(&loop->timer_queue)) != nullptr) {
        VelaEventLoopTimer* timer = timer_of_queue(node);
        // The list position depends on interval and start_time, so an active timer is unlinked
        // before either changes, and before its storage is freed.
        if (timer->active)
            vela_event_loop_list_remove(&timer->timer_list_link);
        switch (timer->request) {
        case VelaEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = xTaskGetTickCount();
            timer->request = VelaEventLoopTimerRequestNone;
            schedule(loop, timer);
            break;
        case VelaEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = VelaEventLoopTimerRequestNone;
            break;
        case VelaEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            vela_crash(NULL);
        }
    }
}

bool vela_event_loop_process_expired_timer(VelaEventLoop* loop) {
    if (vela_event_loop_list_empty(&loop->timer_list))
        return false;
    VelaEventLoopTimer* timer = timer_of_list(loop->timer_list.next);
    const uint32_t now = xTaskGetTickCount();
    const uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval)
        return false;
    // A stop or free queued for it is applied first.
    if (timer->request == VelaEventLoopTimerRequestStop ||
        timer->request == VelaEventLoopTimerRequestFree) {
        // The timer stays first in the list, so no timer behind it fires until the request queue
        // has been processed.
        return false;
    }

    vela_event_loop_list_remove(&timer->timer_list_link);
    if (timer->periodic) {
        // Missed periods are skipped, not fired in a burst.
        if (timer->interval) {
            // Advancing by whole periods keeps the original phase. With interval 100, start 1000
            // and now 1350, elapsed is 350, start becomes 1300 and the next call is due in 50
            // ticks.
            timer->start_time += (elapsed / timer->interval) * timer->interval;
        } else {
            // Interval 0 would divide by zero above; such a timer is due again at once.
            timer->start_time = now;
        }
        schedule(loop, timer);
    } else {
        timer->active = false;
    }
    // The timer is rescheduled or marked inactive before the call, so the callback sees its new
    // state and may start, stop or free it. A free is merely queued, so the storage outlives the
    // callback.
    timer->callback(timer->context);
    return true;
}

VelaEventLoopTimer* vela_event_loop_timer_alloc(
    VelaEventLoop* loop,
    VelaEventLoopTimerCallback callback,
    VelaEventLoopTimerType type,
    void* context) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    vela_check(callback);
    vela_check(type == VelaEventLoopTimerTypeOnce || type == VelaEventLoopTimerTypePeriodic);

    // Zeroed memory is the valid idle state: no request, inactive, and null links in both lists.
    VelaEventLoopTimer* timer =
        static_cast<VelaEventLoopTimer*>(calloc(1, sizeof(VelaEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = (type == VelaEventLoopTimerTypePeriodic);
    return timer;
}

void vela_event_loop_timer_start(VelaEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    timer->next_interval = interval;
    enqueue_request(timer, VelaEventLoopTimerRequestStart);
}

void vela_event_loop_timer_restart(VelaEventLoopTimer* timer) {
    check_timer(timer);
    timer->next_interval = timer->interval;
    enqueue_request(timer, VelaEventLoopTimerRequestStart);
}

void vela_event_loop_timer_stop(VelaEventLoopTimer* timer) {
    check_timer(timer);
    enqueue_request(timer, VelaEventLoopTimerRequestStop);
}

void vela_event_loop_timer_free(VelaEventLoopTimer* timer) {
    check_timer(timer);
    enqueue_request(timer, VelaEventLoopTimerRequestFree);
}

uint32_t vela_event_loop_timer_get_remaining_time(const VelaEventLoopTimer* timer) {
    check_timer(timer);
    // A timer that was never started has interval 0 and so reports 0.
    return remaining(timer, xTaskGetTickCount());
}

uint32_t vela_event_loop_timer_get_interval(const VelaEventLoopTimer* timer) {
    check_timer(timer);
    return timer->interval;
}

bool vela_event_loop_timer_is_running(const VelaEventLoopTimer* timer) {
    check_timer(timer);
    // Reflects applied requests: directly after a start this is still false until the loop
    // processes the queue.
    return timer->active;
}
