/* API lock: the one-shot handshake of a request. The client allocates a lock, passes it inside
 * its request message, waits for bit 0 (wait-any, clearing, without limit) and frees it; the
 * service thread unlocks it when the request is done. Waiting is for threads only; unlocking is
 * also allowed from interrupts. A null lock crashes (as for any event flag). */
#pragma once

#include <core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef VelaEventFlag* VelaApiLock;

#define VELA_API_LOCK_EVENT (1U << 0)

static inline VelaApiLock vela_api_lock_alloc_locked(void) {
    return vela_event_flag_alloc();
}

static inline void vela_api_lock_free(VelaApiLock lock) {
    vela_event_flag_free(lock);
}

static inline void vela_api_lock_unlock(VelaApiLock lock) {
    vela_event_flag_set(lock, VELA_API_LOCK_EVENT);
}

static inline void vela_api_lock_wait_unlock(VelaApiLock lock) {
    vela_event_flag_wait(lock, VELA_API_LOCK_EVENT, VelaFlagWaitAny, VelaWaitForever);
}

static inline void vela_api_lock_wait_unlock_and_free(VelaApiLock lock) {
    vela_api_lock_wait_unlock(lock);
    vela_api_lock_free(lock);
}

#ifdef __cplusplus
}
#endif
