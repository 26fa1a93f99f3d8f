/* Mutex: normal or recursive, over a kernel mutex with priority inheritance, with an event-loop
 * link (In signalled after a release, Out after an acquire; no loop contract is provided).
 * Threads only: acquire and release return VelaStatusErrorISR from an interrupt; get_owner also
 * from interrupts. acquire returns VelaStatusOk, VelaStatusErrorTimeout (non-zero timeout ran out)
 * or VelaStatusErrorResource (timeout 0, held elsewhere); release returns VelaStatusErrorResource
 * when the caller does not hold it. A null mutex, an unknown type, allocation or freeing from an
 * interrupt and freeing one that a loop watches crash. */
#pragma once

#include <core/common_defines.h>
#include <core/event_loop.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaMutex VelaMutex;

typedef enum {
    VelaMutexTypeNormal = 0,
    VelaMutexTypeRecursive = 1,
} VelaMutexType;

VelaMutex* vela_mutex_alloc(VelaMutexType type);
void vela_mutex_free(VelaMutex* mutex);
/* A recursive mutex is taken again by its holder and needs as many releases. */
VelaStatus vela_mutex_acquire(VelaMutex* mutex, uint32_t timeout);
VelaStatus vela_mutex_release(VelaMutex* mutex);
/* The holder, or null. */
VelaThreadId vela_mutex_get_owner(VelaMutex* mutex);

#ifdef __cplusplus
}
#endif
