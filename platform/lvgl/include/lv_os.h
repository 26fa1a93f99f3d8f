/* The operating-system layer the toolkit calls: a mutex for lv_lock, threads and a signal for a
 * render thread. The toolkit only declares it; the system supplies one implementation at link
 * time (the GUI's over the core runtime, or vela_lvgl_os_none for a single thread). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* handle;
} lv_mutex_t;

typedef struct {
    void* handle;
} lv_thread_t;

typedef struct {
    void* waiter;
    bool signalled;
} lv_thread_sync_t;

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

/* lv_result_t values: 0 invalid, 1 ok. */
int lv_mutex_init(lv_mutex_t* mutex);
int lv_mutex_lock(lv_mutex_t* mutex);
int lv_mutex_unlock(lv_mutex_t* mutex);
int lv_mutex_delete(lv_mutex_t* mutex);
int lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    uint32_t stack_size,
    void* user_data);
int lv_thread_delete(lv_thread_t* thread);
int lv_thread_sync_init(lv_thread_sync_t* sync);
int lv_thread_sync_wait(lv_thread_sync_t* sync);
int lv_thread_sync_signal(lv_thread_sync_t* sync);
int lv_thread_sync_delete(lv_thread_sync_t* sync);

#ifdef __cplusplus
}
#endif
