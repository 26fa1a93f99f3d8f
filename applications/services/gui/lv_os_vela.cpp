// The toolkit's OS layer over the core runtime: its lock is a plain (non-recursive) core mutex,
// its threads are core threads that are never deleted, and a thread sync is a waiter's id plus a
// signalled flag, woken through thread flag 1 of the waiter.
#include <lvgl.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/thread.h>

namespace {

constexpr uint32_t kSyncFlag = 1u;

struct ThreadBody {
    void (*callback)(void*);
    void* user_data;
};

int32_t thread_body(void* context) {
    auto* body = static_cast<ThreadBody*>(context);
    body->callback(body->user_data);
    return 0;
}

VelaThreadPriority priority_of(lv_thread_prio_t prio) {
    switch (prio) {
    case LV_THREAD_PRIO_LOWEST:
        return VelaThreadPriorityLowest;
    case LV_THREAD_PRIO_LOW:
        return VelaThreadPriorityLow;
    case LV_THREAD_PRIO_MID:
        return VelaThreadPriorityNormal;
    case LV_THREAD_PRIO_HIGH:
        return VelaThreadPriorityHigh;
    case LV_THREAD_PRIO_HIGHEST:
        return VelaThreadPriorityHighest;
    }
    vela_crash("VelaOsal: Unknown thread priority");
}

} // namespace

extern "C" {

int lv_mutex_init(lv_mutex_t* mutex) {
    vela_check(mutex);
    mutex->handle = vela_mutex_alloc(VelaMutexTypeNormal);
    return LV_RESULT_OK;
}

int lv_mutex_lock(lv_mutex_t* mutex) {
    vela_check(mutex && mutex->handle);
    return vela_mutex_acquire(static_cast<VelaMutex*>(mutex->handle), VelaWaitForever) ==
                   VelaStatusOk
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}

int lv_mutex_unlock(lv_mutex_t* mutex) {
    vela_check(mutex && mutex->handle);
    return vela_mutex_release(static_cast<VelaMutex*>(mutex->handle)) == VelaStatusOk
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}

int lv_mutex_delete(lv_mutex_t* mutex) {
    vela_check(mutex && mutex->handle);
    vela_mutex_free(static_cast<VelaMutex*>(mutex->handle));
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

int lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    uint32_t stack_size,
    void* user_data) {
    vela_check(thread && name && callback);
    // The body record lives as long as the thread, which is never deleted.
    auto* body = static_cast<ThreadBody*>(malloc(sizeof(ThreadBody)));
    body->callback = callback;
    body->user_data = user_data;
    VelaThread* t = vela_thread_alloc_ex(name, stack_size, thread_body, body);
    vela_thread_set_priority(t, priority_of(prio));
    thread->handle = t;
    vela_thread_start(t);
    return LV_RESULT_OK;
}

int lv_thread_delete(lv_thread_t*) {
    vela_crash("VelaOsal: Cannot delete threads");
}

int lv_thread_sync_init(lv_thread_sync_t* sync) {
    vela_check(sync);
    sync->waiter = nullptr;
    sync->signalled = false;
    return LV_RESULT_OK;
}

int lv_thread_sync_wait(lv_thread_sync_t* sync) {
    vela_check(sync);
    VELA_CRITICAL_ENTER();
    bool was_signalled = sync->signalled;
    sync->signalled = false;
    if (!was_signalled)
        sync->waiter = vela_thread_get_current_id();
    VELA_CRITICAL_EXIT();
    if (was_signalled)
        return LV_RESULT_OK;
    uint32_t r = vela_thread_flags_wait(kSyncFlag, VelaFlagWaitAny, VelaWaitForever);
    return (r & VelaFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

int lv_thread_sync_signal(lv_thread_sync_t* sync) {
    vela_check(sync);
    VELA_CRITICAL_ENTER();
    void* waiter = sync->waiter;
    sync->waiter = nullptr;
    if (!waiter)
        sync->signalled = true;
    VELA_CRITICAL_EXIT();
    if (waiter)
        vela_thread_flags_set(static_cast<VelaThreadId>(waiter), kSyncFlag);
    return LV_RESULT_OK;
}

int lv_thread_sync_delete(lv_thread_sync_t* sync) {
    vela_check(sync);
    return LV_RESULT_OK;
}

} // extern "C"
