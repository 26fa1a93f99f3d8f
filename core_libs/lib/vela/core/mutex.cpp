/*
 * Puts a FreeRTOS mutex, normal or recursive, and an event-loop link in one heap block. The kind
 * is chosen at allocation and later read back from the kernel object, so that acquire and release
 * use the matching pair of kernel calls. A successful acquire notifies Out and a successful
 * release notifies In; failures return before the notification.
 */
#include <core/mutex.h>

#include <core/check.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <vela_reg.h>

#include <stdlib.h>

/* One heap block: the kernel mutex, then the link. */
struct VelaMutex {
    StaticSemaphore_t container;
    VelaEventLoopLink event_loop_link;
};

namespace {

// IPSR holds the number of the running exception and is 0 in thread mode. Masked interrupts alone
// therefore do not count as an interrupt here.
bool in_isr() {
    return __get_IPSR() != 0U;
}

SemaphoreHandle_t handle(VelaMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
}

// The kernel records the type when the mutex is created, so the struct needs no field of its own.
// Mixing the call families would bypass the recursion count.
bool is_recursive(VelaMutex* mutex) {
    return ucQueueGetQueueType(handle(mutex)) == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

} // namespace

VelaMutex* vela_mutex_alloc(VelaMutexType type) {
    vela_check(!in_isr());
    VelaMutex* mutex = static_cast<VelaMutex*>(calloc(1, sizeof(VelaMutex)));
    SemaphoreHandle_t created = NULL;
    if (type == VelaMutexTypeNormal) {
        created = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if (type == VelaMutexTypeRecursive) {
        created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        vela_crash(NULL);
    }
    vela_check(created == handle(mutex));
    return mutex;
}

void vela_mutex_free(VelaMutex* mutex) {
    vela_check(mutex);
    vela_check(!in_isr());
    vela_check(mutex->event_loop_link.item_in == NULL && mutex->event_loop_link.item_out == NULL);
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

VelaStatus vela_mutex_acquire(VelaMutex* mutex, uint32_t timeout) {
    vela_check(mutex);
    if (in_isr())
        return VelaStatusErrorISR;
    // The recursive call succeeds at once for the holder and raises its count. A normal mutex has
    // no such case: its holder would wait for itself until the timeout runs out.
    const BaseType_t taken = is_recursive(mutex) ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                                 : xSemaphoreTake(handle(mutex), timeout);
    if (taken != pdPASS)
        return timeout != 0 ? VelaStatusErrorTimeout : VelaStatusErrorResource;
    vela_event_loop_link_notify(&mutex->event_loop_link, VelaEventLoopEventOut);
    return VelaStatusOk;
}

VelaStatus vela_mutex_release(VelaMutex* mutex) {
    vela_check(mutex);
    if (in_isr())
        return VelaStatusErrorISR;
    const BaseType_t given = is_recursive(mutex) ? xSemaphoreGiveRecursive(handle(mutex))
                                                 : xSemaphoreGive(handle(mutex));
    // A normal mutex that is already free cannot be given again, and a recursive one refuses a
    // caller that is not its holder.
    if (given != pdPASS)
        return VelaStatusErrorResource;
    vela_event_loop_link_notify(&mutex->event_loop_link, VelaEventLoopEventIn);
    return VelaStatusOk;
}

// The answer can be out of date as soon as it is returned, unless the caller is the holder itself:
// no other thread can change that.
VelaThreadId vela_mutex_get_owner(VelaMutex* mutex) {
    vela_check(mutex);
    if (in_isr())
        return static_cast<VelaThreadId>(xSemaphoreGetMutexHolderFromISR(handle(mutex)));
    return static_cast<VelaThreadId>(xSemaphoreGetMutexHolder(handle(mutex)));
}
