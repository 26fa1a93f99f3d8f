// The software renderer's thread "swdraw": a display refresh hands each area to it and waits
// until it is drawn, so that drawing runs on a stack of its own. The handshake is the OS layer's
// thread sync only. When the OS layer has no threads, drawing runs on the caller's thread.
#include "lv_private.h"

namespace {

constexpr uint32_t kStackSize = 4096;

struct DrawUnit {
    bool started;
    bool threaded;
    lv_thread_t thread;
    lv_thread_sync_t start;
    lv_thread_sync_t done;
    void (*job)(void*);
    void* job_context;
};

// Threads cannot be deleted: one unit for the program's life, kept across lv_deinit.
DrawUnit unit;

void draw_thread(void*) {
    for (;;) {
        lv_thread_sync_wait(&unit.start);
        unit.job(unit.job_context);
        lv_thread_sync_signal(&unit.done);
    }
}

} // namespace

void lv_draw_sw_thread_init(void) {
    if (unit.started)
        return;
    unit.started = true;
    lv_thread_sync_init(&unit.start);
    lv_thread_sync_init(&unit.done);
    unit.threaded =
        lv_thread_init(
            &unit.thread, "swdraw", LV_THREAD_PRIO_HIGH, draw_thread, kStackSize, nullptr) ==
        LV_RESULT_OK;
}

void lv_draw_sw_thread_run(void (*job)(void*), void* context) {
    if (!unit.threaded) {
        job(context);
        return;
    }
    unit.job = job;
    unit.job_context = context;
    lv_thread_sync_signal(&unit.start);
    LV_ASSERT(lv_thread_sync_wait(&unit.done) == LV_RESULT_OK);
}
