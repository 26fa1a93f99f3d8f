// Animations: running copies of lv_anim_t templates, advanced by one toolkit timer.
#include "lv_private.h"

#include <string.h>

namespace {

void anim_timer_cb(lv_timer_t*);

// Walks the links rather than the nodes, so the head needs no case of its own. An animation that
// is not in the list leaves it unchanged.
void unlink(lv_anim_t* a) {
    lv_anim_t** link = &lv_global.anims;
    while (*link && *link != a)
        link = &(*link)->next;
    if (*link)
        *link = a->next;
}

int32_t value_at(const lv_anim_t* a) {
    if (a->path_cb)
        return a->path_cb(a);
    return lv_anim_path_linear(a);
}

// Runs a callback of a; false if the callback deleted it (then it is freed here).
template <typename F> bool call_deleting(lv_anim_t* a, F f) {
    // While f runs, lv_anim_delete sees a marked as stepping: it takes a out of the list but
    // leaves the memory to this function, since the callback's caller still reads it.
    lv_global.stepping = a;
    lv_global.stepping_deleted = false;
    f();
    lv_global.stepping = nullptr;
    if (lv_global.stepping_deleted) {
        lv_free(a);
        return false;
    }
    return true;
}

// Steps one animation by elapsed ms; true when it ended and was freed.
bool step(lv_anim_t* a, uint32_t elapsed) {
    int32_t before = a->act_time;
    a->act_time += (int32_t)elapsed;
    // A negative act_time is delay still to run. With a delay of 200 and steps of 33 ms, the
    // seventh step reaches 31 and the animation begins there.
    if (a->act_time < 0)
        return false;
    // The excess is dropped, not carried into the next repeat: 490 + 33 with a duration of 500
    // counts as 500.
    if (a->act_time > a->duration)
        a->act_time = a->duration;
    int32_t v = value_at(a);
    // An unchanged value is not reported again, except on the step that leaves a delay, where the
    // callback runs regardless.
    if (v != a->current_value || before < 0) {
        a->current_value = v;
        if (a->exec_cb && !call_deleting(a, [&] { a->exec_cb(a->var, v); }))
            return true;
    }
    if (a->act_time < a->duration)
        return false;
    // The count is the number of plays in all: at 1 it drops to 0 here and the animation ends, at
    // 3 it restarts twice. The infinite value is left untouched.
    if (a->repeat_cnt != LV_ANIM_REPEAT_INFINITE && a->repeat_cnt > 0)
        a->repeat_cnt--;
    if (a->repeat_cnt > 0) {
        a->act_time = -(int32_t)a->repeat_delay;
        return false;
    }
    unlink(a);
    if (a->completed_cb)
        a->completed_cb(a); // already out of the list: it cannot delete itself
    lv_free(a);
    return true;
}

void anim_timer_cb(lv_timer_t*) {
    uint32_t now = lv_tick_get();
    // A callback may start or delete any animation: walk again from the head after each step,
    // skipping those already stepped at this tick.
    lv_anim_t* a = lv_global.anims;
    while (a) {
        // The time stamp doubles as the visited mark. It is set before the step, so the walk from
        // the head ends, and an animation started by a callback at this same tick waits for the
        // next timer run.
        if (a->last_timer_run == now) {
            a = a->next;
            continue;
        }
        // Unsigned subtraction stays right when the tick counter wraps past zero.
        uint32_t elapsed = now - a->last_timer_run;
        a->last_timer_run = now;
        step(a, elapsed);
        a = lv_global.anims;
    }
}

} // namespace

void lv_anim_core_init(void) {
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
}

void lv_anim_core_deinit(void) {
    // Frees without calling any completed_cb.
    while (lv_global.anims) {
        lv_anim_t* a = lv_global.anims;
        lv_global.anims = a->next;
        lv_free(a);
    }
}

extern "C" {

void lv_anim_init(lv_anim_t* a) {
    // Clears every field, so this must come before the setters. act_time becomes 0, which means no
    // delay.
    memset(a, 0, sizeof *a);
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
}

void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}

void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}

void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = (int32_t)duration;
}

void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    // The delay is stored as negative elapsed time, which step counts up through zero; there is no
    // separate delay field.
    a->act_time = -(int32_t)delay;
}

void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}

void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) {
    a->repeat_cnt = cnt;
}

void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) {
    a->repeat_delay = delay;
}

void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) {
    a->completed_cb = cb;
}

void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}

// The template is copied, so the caller may reuse or drop it. The returned running copy belongs to
// the list and is freed when it ends or is deleted.
lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    LV_ASSERT_NULL(a);
    LV_ASSERT(lv_global.initialized);
    // One variable and callback pair has at most one running animation, otherwise two would write
    // the same property in turn. Without an exec_cb nothing is replaced.
    if (a->exec_cb)
        lv_anim_delete(a->var, a->exec_cb);
    auto* run = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *run = *a;
    if (run->repeat_cnt == 0)
        run->repeat_cnt = 1;
    run->current_value = run->start_value;
    run->last_timer_run = lv_tick_get();
    run->next = lv_global.anims;
    lv_global.anims = run;
    // The start value is applied at once, even when a delay is set.
    if (run->exec_cb)
        run->exec_cb(run->var, run->start_value);
    return run;
}

// A null exec_cb matches every animation of var. Deleted animations do not get their completed_cb.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t** link = &lv_global.anims;
    while (*link) {
        lv_anim_t* a = *link;
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            *link = a->next;
            if (a == lv_global.stepping)
                lv_global.stepping_deleted = true; // its callback still runs
            else
                lv_free(a);
            deleted = true;
        } else {
            link = &a->next;
        }
    }
    return deleted;
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t* a = lv_global.anims; a; a = a->next)
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb))
            return a;
    return nullptr;
}

uint32_t lv_anim_count_running(void) {
    uint32_t n = 0;
    for (lv_anim_t* a = lv_global.anims; a; a = a->next)
        n++;
    return n;
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    // Elapsed time is scaled to LV_ANIM_RESOLUTION steps in 64 bits, as the product could overflow
    // 32. A duration of 0 goes straight to the end value, which also avoids dividing by zero.
    int32_t step = a->duration > 0
                       ? (int32_t)((int64_t)a->act_time * LV_ANIM_RESOLUTION / a->duration)
                       : LV_ANIM_RESOLUTION;
    int64_t diff = (int64_t)a->end_value - a->start_value;
    return a->start_value + (int32_t)(diff * step / LV_ANIM_RESOLUTION);
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    // CSS ease-out, P1 = (0, 0), P2 = (0.58, 1): x(s) = 3 (1-s) s^2 0.58 + s^3 is the time,
    // y(s) = 3 (1-s) s^2 + s^3 the progress. s is found by bisection in 16-bit fixed point.
    if (a->duration <= 0 || a->act_time >= a->duration)
        return a->end_value;
    if (a->act_time <= 0)
        return a->start_value;
    const int64_t one = 1 << 16;
    int64_t t = (int64_t)a->act_time * one / a->duration;
    auto x_of = [&](int64_t s) {
        int64_t s2 = s * s / one, s3 = s2 * s / one;
        return 3 * (one - s) * s2 / one * 38011 / one + s3; // 0.58 * 65536 = 38010.9
    };
    int64_t lo = 0, hi = one;
    // Sixteen halvings narrow 65536 to 1, leaving in hi the smallest s whose time is not below t.
    // At half the duration s is near 0.626 and the progress near 0.68, so 0 to 100 gives 68.
    while (hi - lo > 1) {
        int64_t mid = (lo + hi) / 2;
        if (x_of(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    int64_t s = hi, s2 = s * s / one, s3 = s2 * s / one;
    int64_t y = 3 * (one - s) * s2 / one + s3;
    int64_t diff = (int64_t)a->end_value - a->start_value;
    return a->start_value + (int32_t)(diff * y / one);
}

} // extern "C"
