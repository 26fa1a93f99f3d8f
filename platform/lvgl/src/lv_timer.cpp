// Timers: a singly linked list run by lv_timer_handler under the global lock. A timer deleted
// from inside a callback is only marked, and freed when the handler's walk is past it.
#include "lv_private.h"

namespace {

void unlink_and_free(lv_timer_t* timer) {
    lv_timer_t** link = &lv_global.timers;
    while (*link && *link != timer)
        link = &(*link)->next;
    LV_ASSERT(*link == timer);
    *link = timer->next;
    lv_free(timer);
}

bool in_handler = false;

// Runs one timer if due; true when it ran.
bool run_if_due(lv_timer_t* t) {
    if (t->paused || t->deleted || t->handled_in == lv_global.timer_pass)
        return false;
    t->handled_in = lv_global.timer_pass;
    if (lv_tick_elaps(t->last_run) < t->period)
        return false;
    t->last_run = lv_tick_get();
    if (t->repeat_count > 0)
        t->repeat_count--;
    if (t->timer_cb)
        t->timer_cb(t);
    if (!t->deleted && t->repeat_count == 0)
        t->deleted = true;
    return true;
}

void free_deleted() {
    lv_timer_t** link = &lv_global.timers;
    while (*link) {
        lv_timer_t* t = *link;
        if (t->deleted) {
            *link = t->next;
            lv_free(t);
        } else {
            link = &t->next;
        }
    }
}

} // namespace

extern "C" {

lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data) {
    LV_ASSERT(lv_global.initialized);
    auto* t = static_cast<lv_timer_t*>(lv_zalloc(sizeof(lv_timer_t)));
    t->period = period;
    t->timer_cb = cb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->last_run = lv_tick_get();
    t->handled_in = lv_global.timer_pass; // not in the pass that created it
    t->next = lv_global.timers;
    lv_global.timers = t;
    return t;
}

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    if (in_handler) {
        timer->deleted = true;
        return;
    }
    unlink_and_free(timer);
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
}

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
}

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}

bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}

uint32_t lv_timer_handler(void) {
    LV_ASSERT(!in_handler); // a callback must not run the handler again
    lv_lock();
    in_handler = true;
    // A fresh pass number: each timer runs at most once per call, even with a period of 0.
    if (++lv_global.timer_pass == 0)
        lv_global.timer_pass = 1;
    // A callback may create timers (at the head) or delete any: walk again after each run so
    // that every due timer runs once and the list is never walked through a freed node.
    bool ran;
    do {
        ran = false;
        for (lv_timer_t* t = lv_global.timers; t; t = t->next) {
            if (run_if_due(t)) {
                ran = true;
                break;
            }
        }
    } while (ran);
    free_deleted();
    uint32_t wait = UINT32_MAX;
    for (lv_timer_t* t = lv_global.timers; t; t = t->next) {
        if (t->paused)
            continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        uint32_t left = elapsed >= t->period ? 0 : t->period - elapsed;
        if (left < wait)
            wait = left;
    }
    in_handler = false;
    lv_unlock();
    return wait;
}

void lv_timer_periodic_handler(void) {
    if (lv_tick_elaps(lv_global.periodic_last_tick) >= lv_global.periodic_wait) {
        lv_global.periodic_wait = lv_timer_handler();
        lv_global.periodic_last_tick = lv_tick_get();
    }
}

} // extern "C"

void lv_timer_core_deinit(void) {
    while (lv_global.timers) {
        lv_timer_t* t = lv_global.timers;
        lv_global.timers = t->next;
        lv_free(t);
    }
}
