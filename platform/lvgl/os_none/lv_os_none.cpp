// The toolkit's OS layer for one thread: the lock cannot be contended, so taking it twice is a
// deadlock on any real OS layer and fails here at once; threads cannot exist.
#include "lvgl.h"

extern "C" {

int lv_mutex_init(lv_mutex_t* mutex) {
    LV_ASSERT_NULL(mutex);
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

int lv_mutex_lock(lv_mutex_t* mutex) {
    LV_ASSERT_NULL(mutex);
    LV_ASSERT(mutex->handle == nullptr);
    mutex->handle = mutex;
    return LV_RESULT_OK;
}

int lv_mutex_unlock(lv_mutex_t* mutex) {
    LV_ASSERT_NULL(mutex);
    LV_ASSERT(mutex->handle == mutex);
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

int lv_mutex_delete(lv_mutex_t* mutex) {
    LV_ASSERT_NULL(mutex);
    return LV_RESULT_OK;
}

int lv_thread_init(lv_thread_t*, const char*, lv_thread_prio_t, void (*)(void*), uint32_t, void*) {
    return LV_RESULT_INVALID;
}

int lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_INVALID;
}

int lv_thread_sync_init(lv_thread_sync_t* sync) {
    sync->waiter = nullptr;
    sync->signalled = false;
    return LV_RESULT_OK;
}

int lv_thread_sync_wait(lv_thread_sync_t* sync) {
    // Nobody else could signal: waiting unsignalled would never end.
    LV_ASSERT(sync->signalled);
    sync->signalled = false;
    return LV_RESULT_OK;
}

int lv_thread_sync_signal(lv_thread_sync_t* sync) {
    sync->signalled = true;
    return LV_RESULT_OK;
}

int lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}

} // extern "C"
