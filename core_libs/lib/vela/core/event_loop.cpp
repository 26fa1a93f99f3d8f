/*
 * Runs callbacks on one thread for signalled objects, timers, pended calls, custom event bits and
 * a periodic tick. A source records its work in the loop, then raises a flag in the owner task's
 * notification value; vela_event_loop_run sleeps on that value and turns the flags into processing
 * steps. An object's link points to its subscription item, which is queued on the loop's waiting
 * list until its turn comes. Object signals, custom events and stop may come from other threads or
 * interrupts, so their shared state needs critical sections, while subscribing, pending and
 * freeing demand the owner thread.
 */
#include "event_loop_i.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread_i.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vela_reg.h>

#include <stdlib.h>

#define TAG "VelaEventLoop"

namespace {

// Complete needs no further work, Incomplete puts the item back on the waiting list, and FreeLater
// means it was unsubscribed and its memory must now be released.
enum class ProcessResult { Complete, Incomplete, FreeLater };

bool in_isr() {
    return __get_IPSR() != 0U;
}

VelaEventLoopItem* item_of(VelaEventLoopListNode* node) {
    return node ? VELA_EVENT_LOOP_CONTAINER_OF(node, VelaEventLoopItem, waiting) : nullptr;
}

// Any thread or interrupt: queue the item on its owner's waiting list (once) and wake the owner.
void item_notify(VelaEventLoopItem* item) {
    __VelaCriticalInfo info = __vela_critical_enter();
    VelaEventLoop* owner = item->owner;
    vela_check(owner);
    // Signals that arrive while the item is still queued merge into one entry, so a callback must
    // not count calls to learn how many signals there were.
    if (!vela_event_loop_list_is_linked(&item->waiting)) {
        vela_event_loop_list_push_back(&owner->waiting_list, &item->waiting);
    }
    vela_event_loop_set_flag(owner, VelaEventLoopFlagEvent);
    __vela_critical_exit(info);
}

// Edge subscriptions run the callback without asking the object. Level subscriptions ask before
// the call, since the data may have been taken since the signal, and again afterwards to see
// whether work remains.
ProcessResult call_item(VelaEventLoopItem* item) {
    if (item->event & VelaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
        return ProcessResult::Complete;
    }
    const VelaEventLoopEvent kind = item->event & VelaEventLoopEventMask;
    if (!item->contract->get_level(item->object, kind))
        return ProcessResult::Complete;
    item->callback(item->object, item->callback_context);
    // An item removed during its callback may have had its object freed as well: do not ask the
    // object again.
    if (!item->owner)
        return ProcessResult::FreeLater;
    // If the level counts 3 and each callback takes 1, the results are Incomplete, Incomplete,
    // Complete, so one signal leads to three calls.
    return item->contract->get_level(item->object, kind) ? ProcessResult::Incomplete
                                                         : ProcessResult::Complete;
}

// One signalled subscription per pass, so that the other sources get their turn in between.
void process_waiting_list(VelaEventLoop* loop) {
    __VelaCriticalInfo info = __vela_critical_enter();
    VelaEventLoopItem* item = item_of(vela_event_loop_list_pop_front(&loop->waiting_list));
    __vela_critical_exit(info);

    if (item) {
        if (item->event & VelaEventLoopEventFlagOnce) {
            // Unsubscribed before the call, released after it.
            loop->current_item = item;
            // Because current_item is already set, this only clears the item's owner and does not
            // free it. The object's link slot is empty before the callback runs, so the callback
            // may subscribe the object again.
            vela_event_loop_unsubscribe(loop, item->object);
        }
        loop->current_item = item;
        ProcessResult result = call_item(item);
        loop->current_item = nullptr;
        // call_item also returns Complete for edge items and for a level that is already zero,
        // even when the item has been unsubscribed. Without this check such an item would leak.
        if (!item->owner)
            result = ProcessResult::FreeLater;

        if (result == ProcessResult::Incomplete) {
            info = __vela_critical_enter();
            // An interrupt may have queued it again meanwhile.
            if (!vela_event_loop_list_is_linked(&item->waiting)) {
                // Goes to the back, behind the sources that are already waiting.
                vela_event_loop_list_push_back(&loop->waiting_list, &item->waiting);
            }
            __vela_critical_exit(info);
            vela_event_loop_set_flag(loop, VelaEventLoopFlagEvent);
        } else if (result == ProcessResult::FreeLater) {
            free(item);
        }
    }

    // The wake-up cleared the Event flag for the whole list but only one item was handled. Unless
    // the flag is raised again, the remaining items would wait for the next signal.
    info = __vela_critical_enter();
    const bool more = !vela_event_loop_list_empty(&loop->waiting_list);
    __vela_critical_exit(info);
    if (more)
        vela_event_loop_set_flag(loop, VelaEventLoopFlagEvent);
}

// Needs no critical section, because vela_event_loop_pend_callback accepts only the owner thread.
void process_pending(VelaEventLoop* loop) {
    VelaEventLoopPendingQueue* queue = &loop->pending_queue;
    while (queue->head) {
        VelaEventLoopPendingQueueItem* item = queue->head;
        // The item stays at the head during its call, so a callback pended from inside it is
        // linked behind it through the tail.
        item->callback(item->context);
        // Read after the call: callbacks queued by it run in this pass too.
        queue->head = item->next;
        // The tail still points to the item about to be freed; left in place, the next pended
        // callback would be linked to freed memory.
        if (!queue->head)
            queue->tail = nullptr;
        free(item);
    }
}

// Without a callback the bits stay stored, and vela_event_loop_set_custom_event_callback raises
// the flag again once there is one.
void process_custom(VelaEventLoop* loop) {
    if (!loop->custom.callback)
        return;
    __VelaCriticalInfo info = __vela_critical_enter();
    // Read and cleared in one section so that bits set by an interrupt in between are not lost.
    // Sets of 0x1 and 0x4 before this point give one call with 0x5.
    const uint32_t events = loop->custom.events;
    loop->custom.events = 0;
    loop->custom.pending = false;
    __vela_critical_exit(info);
    loop->custom.callback(events, loop->custom.context);
}

void process_tick(VelaEventLoop* loop) {
    VelaEventLoopTick* tick = &loop->tick;
    if (!tick->callback)
        return;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (xTaskGetTickCount() - tick->prev_time >= tick->interval) {
        // Moves on by one interval, not to the current time, so lateness does not add up: with a
        // previous time of 100, an interval of 50 and a call at 163, the next tick is due at 200.
        // Done before the callback so that a vela_event_loop_tick_set inside it keeps its new
        // start time.
        tick->prev_time += tick->interval;
        tick->callback(tick->callback_context);
    }
}

// The sleep ends at whichever is due first: a timer in 30 ticks and the periodic tick in 12 give
// 12.
uint32_t wait_time(VelaEventLoop* loop) {
    uint32_t wait = vela_event_loop_timer_wait_time(loop);
    if (loop->tick.callback) {
        const uint32_t tick_wait = vela_event_loop_remaining(
            loop->tick.interval, loop->tick.prev_time, xTaskGetTickCount());
        if (tick_wait < wait)
            wait = tick_wait;
    }
    return wait;
}

} // namespace

// This check is what lets the subscription tree, the pending queue and the tick settings be
// changed without a lock.
void vela_event_loop_check_owner(const VelaEventLoop* loop) {
    vela_check(vela_thread_get_current_id() == loop->thread_id);
}

// Flags are ORed into the task's notification value, so raising one twice before the loop wakes
// leaves a single bit. The amount of work must therefore be kept in the lists and queues, and be
// stored before the flag is raised.
void vela_event_loop_set_flag(VelaEventLoop* loop, uint32_t flag) {
    TaskHandle_t task = static_cast<TaskHandle_t>(loop->thread_id);
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, VELA_EVENT_LOOP_NOTIFY_INDEX, flag, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, VELA_EVENT_LOOP_NOTIFY_INDEX, flag, eSetBits);
    }
}

VelaEventLoop* vela_event_loop_alloc(void) {
    VelaThread* thread = vela_thread_get_current();
    vela_check(thread);

    VelaEventLoop* loop = static_cast<VelaEventLoop*>(calloc(1, sizeof(VelaEventLoop)));
    loop->thread_id = vela_thread_get_current_id();
    vela_event_loop_list_init(&loop->waiting_list);
    vela_event_loop_list_init(&loop->timer_list);
    vela_event_loop_list_init(&loop->timer_queue);

    // Drops the pending state and the bits left in this task's slot, for example by an earlier
    // loop; a leftover Stop would end the first run at once.
    xTaskNotifyStateClearIndexed(nullptr, VELA_EVENT_LOOP_NOTIFY_INDEX);
    ulTaskNotifyValueClearIndexed(nullptr, VELA_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);

    // A callback already installed on the thread is kept; this loop then does not react to the
    // exit signal by itself.
    if (!vela_thread_get_signal_callback(thread)) {
        vela_thread_set_signal_callback(thread, vela_event_loop_signal_callback, loop);
    }
    return loop;
}

void vela_event_loop_free(VelaEventLoop* loop) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    // The state is Running for as long as vela_event_loop_run executes, so a loop cannot be freed
    // from one of its own callbacks.
    vela_check(loop->state == VelaEventLoopStateStopped);

    // Only the loop that installed the callback takes it away: another loop of the thread may.
    VelaThread* thread = vela_thread_get_current();
    if (vela_thread_get_signal_callback(thread) == vela_event_loop_signal_callback &&
        thread->signal_context == loop) {
        vela_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Queued timer requests are carried out before the list is checked, since they may still
    // change which timers it holds.
    vela_event_loop_process_timer_queue(loop);
    vela_check(vela_event_loop_list_empty(&loop->timer_list));
    vela_check(vela_event_loop_list_empty(&loop->waiting_list));
    // A subscription left behind would leave its object's link pointing into freed memory.
    vela_check(vela_event_loop_tree_size(&loop->tree) == 0);

    vela_event_loop_tree_clear(&loop->tree);
    // Callbacks still pending are dropped without being called, so whatever their contexts own is
    // not released here.
    while (loop->pending_queue.head) {
        VelaEventLoopPendingQueueItem* item = loop->pending_queue.head;
        loop->pending_queue.head = item->next;
        free(item);
    }

    uint32_t flags = 0;
    xTaskNotifyWaitIndexed(VELA_EVENT_LOOP_NOTIFY_INDEX, 0, VELA_EVENT_LOOP_FLAG_ALL, &flags, 0);
    flags &= VELA_EVENT_LOOP_FLAG_ALL;
    if (flags) {
        vela_log_print_format(
            VelaLogLevelDebug, TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    free(loop);
}

void vela_event_loop_run(VelaEventLoop* loop) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);

    // The time spent stopped does not count towards the first tick.
    if (loop->tick.callback)
        loop->tick.prev_time = xTaskGetTickCount();
    // A stop leaves waiting items, timer requests, pending callbacks and custom bits queued but
    // clears the flags of its wake-up. Raise them again, or that work would wait for an
    // unrelated signal (and a due timer with a queued stop would keep the wait at 0 for ever).
    __VelaCriticalInfo info = __vela_critical_enter();
    uint32_t left = 0;
    if (!vela_event_loop_list_empty(&loop->waiting_list))
        left |= VelaEventLoopFlagEvent;
    if (loop->custom.callback && loop->custom.pending)
        left |= VelaEventLoopFlagCustom;
    __vela_critical_exit(info);
    if (!vela_event_loop_list_empty(&loop->timer_queue))
        left |= VelaEventLoopFlagTimer;
    if (loop->pending_queue.head)
        left |= VelaEventLoopFlagPending;
    if (left)
        vela_event_loop_set_flag(loop, left);
    loop->state = VelaEventLoopStateRunning;

    while (true) {
        uint32_t flags = 0;
        // The first mask, 0, keeps bits raised while the previous pass was working, so this call
        // returns at once for them. The second clears the flags as they are copied out.
        if (xTaskNotifyWaitIndexed(
                VELA_EVENT_LOOP_NOTIFY_INDEX,
                0,
                VELA_EVENT_LOOP_FLAG_ALL,
                &flags,
                wait_time(loop)) == pdTRUE) {
            if (flags & VelaEventLoopFlagStop) {
                loop->state = VelaEventLoopStateStopped;
                return;
            }
            if (flags & VelaEventLoopFlagEvent)
                process_waiting_list(loop);
            if (flags & VelaEventLoopFlagTimer)
                vela_event_loop_process_timer_queue(loop);
            if (flags & VelaEventLoopFlagPending)
                process_pending(loop);
            if (flags & VelaEventLoopFlagCustom)
                process_custom(loop);
        }
        // Reached after a timeout as well as after a signal. An expired timer goes before the
        // tick, which then has to wait for a later pass.
        if (!vela_event_loop_process_expired_timer(loop))
            process_tick(loop);
    }
}

// Only raises a flag, so it may be called from any thread or interrupt and returns before the loop
// has ended. The loop sees it at its next wait, after the current callback.
void vela_event_loop_stop(VelaEventLoop* loop) {
    vela_check(loop);
    vela_event_loop_set_flag(loop, VelaEventLoopFlagStop);
}

void vela_event_loop_object_subscribe(
    VelaEventLoop* loop,
    VelaEventLoopObject* object,
    const VelaEventLoopContract* contract,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    vela_check(object);
    vela_check(contract);
    vela_check(callback);
    const VelaEventLoopEvent kind = event & VelaEventLoopEventMask;
    vela_check(kind == VelaEventLoopEventIn || kind == VelaEventLoopEventOut);

    __VelaCriticalInfo info = __vela_critical_enter();
    // The tree is keyed by the object's address alone, so one loop can hold a single subscription
    // per object: In and Out of the same object on one loop crash here.
    vela_check(!vela_event_loop_tree_get(&loop->tree, (uintptr_t)object));
    __vela_critical_exit(info);

    VelaEventLoopItem* item = static_cast<VelaEventLoopItem*>(calloc(1, sizeof(VelaEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    vela_check(vela_event_loop_tree_insert(&loop->tree, (uintptr_t)object, item));

    VelaEventLoopLink* link = contract->get_link(object);
    // Notifiers read the link from other threads and interrupts. It has one slot per direction, so
    // a second In subscriber crashes even if it belongs to another loop.
    info = __vela_critical_enter();
    if (kind == VelaEventLoopEventIn) {
        vela_check(link->item_in == nullptr);
        link->item_in = item;
    } else {
        vela_check(link->item_out == nullptr);
        link->item_out = item;
    }
    __vela_critical_exit(info);

    // Data present before the subscription is handled like data that arrives now.
    if (!(event & VelaEventLoopEventFlagEdge) && contract->get_level(object, kind)) {
        // The level is read after the link is set, so data arriving in between is not missed; if
        // it was signalled as well, the item is still queued only once.
        item_notify(item);
    }
}

// Like the wrappers after it, only supplies the contract, through which the loop finds the
// object's link and reads its level.
void vela_event_loop_subscribe_message_queue(
    VelaEventLoop* loop,
    VelaMessageQueue* queue,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context) {
    vela_event_loop_object_subscribe(
        loop, queue, &vela_message_queue_event_loop_contract, event, callback, context);
}

void vela_event_loop_subscribe_stream_buffer(
    VelaEventLoop* loop,
    VelaStreamBuffer* stream_buffer,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context) {
    vela_event_loop_object_subscribe(
        loop, stream_buffer, &vela_stream_buffer_event_loop_contract, event, callback, context);
}

void vela_event_loop_subscribe_semaphore(
    VelaEventLoop* loop,
    VelaSemaphore* semaphore,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context) {
    vela_event_loop_object_subscribe(
        loop, semaphore, &vela_semaphore_event_loop_contract, event, callback, context);
}

void vela_event_loop_unsubscribe(VelaEventLoop* loop, VelaEventLoopObject* object) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);

    // The tree belongs to the owner thread alone; its nodes are released outside the critical
    // section.
    VelaEventLoopItem* item = static_cast<VelaEventLoopItem*>(
        vela_event_loop_tree_remove(&loop->tree, (uintptr_t)object));
    // Unsubscribing an object that is not subscribed, or doing so twice, crashes.
    vela_check(item);
    vela_check(item->owner == loop);
    VelaEventLoopLink* link = item->contract->get_link(object);

    // The link is cleared and the item leaves the waiting list in one section. Otherwise an
    // interrupt could queue the item in between and leave freed memory on the list.
    __VelaCriticalInfo info = __vela_critical_enter();
    if ((item->event & VelaEventLoopEventMask) == VelaEventLoopEventIn) {
        vela_check(link->item_in == item);
        link->item_in = nullptr;
    } else {
        vela_check(link->item_out == item);
        link->item_out = nullptr;
    }
    if (vela_event_loop_list_is_linked(&item->waiting))
        vela_event_loop_list_remove(&item->waiting);
    __vela_critical_exit(info);

    // process_waiting_list still reads the running item after its callback, so that function frees
    // it.
    if (loop->current_item == item) {
        item->owner = nullptr; // released once its callback returns
    } else {
        free(item);
    }
}

void vela_event_loop_tick_set(
    VelaEventLoop* loop, uint32_t interval, VelaEventLoopTickCallback callback, void* context) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    // A null callback turns the tick off, and the interval may then be 0. With a callback, 0 would
    // make the tick due on every pass.
    if (callback)
        vela_check(interval != 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = xTaskGetTickCount();
}

void vela_event_loop_set_custom_event_callback(
    VelaEventLoop* loop, VelaEventLoopCustomCallback callback, void* context) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    vela_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;

    // Events set before a callback existed have already used up their flag in process_custom, so
    // it is raised again for them.
    __VelaCriticalInfo info = __vela_critical_enter();
    const bool pending = loop->custom.pending;
    __vela_critical_exit(info);
    if (pending)
        vela_event_loop_set_flag(loop, VelaEventLoopFlagCustom);
}

void vela_event_loop_set_custom_event(VelaEventLoop* loop, uint32_t events) {
    vela_check(loop);
    __VelaCriticalInfo info = __vela_critical_enter();
    loop->custom.events |= events;
    // Kept apart from the bits so that a request is remembered even when events is 0.
    loop->custom.pending = true;
    __vela_critical_exit(info);
    vela_event_loop_set_flag(loop, VelaEventLoopFlagCustom);
}

void vela_event_loop_pend_callback(
    VelaEventLoop* loop, VelaEventLoopPendingCallback callback, void* context) {
    vela_check(loop);
    vela_event_loop_check_owner(loop);
    vela_check(callback);
    VelaEventLoopPendingQueueItem* item = static_cast<VelaEventLoopPendingQueueItem*>(
        calloc(1, sizeof(VelaEventLoopPendingQueueItem)));
    item->callback = callback;
    item->context = context;
    // A null tail means an empty queue; process_pending resets it when it removes the last item.
    if (loop->pending_queue.tail) {
        loop->pending_queue.tail->next = item;
    } else {
        loop->pending_queue.head = item;
    }
    loop->pending_queue.tail = item;
    vela_event_loop_set_flag(loop, VelaEventLoopFlagPending);
}

void vela_event_loop_link_notify(VelaEventLoopLink* link, VelaEventLoopEvent event) {
    vela_check(link);
    vela_check(event & VelaEventLoopEventMask);
    // Held across both the slot check and the queueing, so the owner cannot unsubscribe and free
    // the item in between.
    __VelaCriticalInfo info = __vela_critical_enter();
    if ((event & VelaEventLoopEventIn) && link->item_in)
        item_notify(link->item_in);
    if ((event & VelaEventLoopEventOut) && link->item_out)
        item_notify(link->item_out);
    __vela_critical_exit(info);
}

// Turns the thread's exit signal into a stop of the loop passed as context; other signals return
// false and leave the loop alone.
bool vela_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    UNUSED(arg);
    vela_assert(context);
    if (signal == VelaSignalExit) {
        vela_event_loop_stop(static_cast<VelaEventLoop*>(context));
        return true;
    }
    return false;
}
