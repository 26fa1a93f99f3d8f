/*
 * Puts a FreeRTOS binary or counting semaphore and an event-loop link in one heap block, and uses
 * the FromISR calls when running in an interrupt. Acquire lowers the count and notifies Out,
 * release raises it and notifies In, and a failed call notifies nothing. An event loop uses the
 * contract to find the link and to ask for the current level, which comes from the count and space
 * functions.
 */
#include <core/semaphore.h>

#include <core/check.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <vela_reg.h>

#include <stdlib.h>

/* One heap block: the kernel semaphore, then the link. */
struct VelaSemaphore {
    StaticSemaphore_t container;
    VelaEventLoopLink event_loop_link;
};

namespace {

// IPSR is non-zero only while an exception handler runs, so a thread that has merely masked
// interrupts takes the task path.
bool in_isr() {
    return __get_IPSR() != 0U;
}

// The address of the static control block serves as the kernel handle; alloc checks this for both
// kinds.
SemaphoreHandle_t handle(VelaSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

VelaEventLoopLink* get_link(VelaEventLoopObject* object) {
    vela_check(object);
    return &static_cast<VelaSemaphore*>(object)->event_loop_link;
}

// In means that an acquire could succeed now, Out that a release could. With a maximum of 3 and a
// count of 3, In is true and Out is false.
bool get_level(VelaEventLoopObject* object, VelaEventLoopEvent event) {
    VelaSemaphore* semaphore = static_cast<VelaSemaphore*>(object);
    if (event == VelaEventLoopEventIn)
        return vela_semaphore_get_count(semaphore) > 0;
    if (event == VelaEventLoopEventOut)
        return vela_semaphore_get_space(semaphore) > 0;
    vela_crash(NULL);
}

} // namespace

const VelaEventLoopContract vela_semaphore_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VelaSemaphore* vela_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vela_check(max_count > 0 && initial_count <= max_count);
    vela_check(!in_isr());

    VelaSemaphore* semaphore = static_cast<VelaSemaphore*>(calloc(1, sizeof(VelaSemaphore)));
    SemaphoreHandle_t created;
    if (max_count == 1) {
        // The kernel creates a binary semaphore empty, so an initial count of 1 needs the give
        // below. The counting form takes its initial count directly.
        created = xSemaphoreCreateBinaryStatic(&semaphore->container);
        vela_check(created == handle(semaphore));
        if (initial_count)
            vela_check(xSemaphoreGive(created) == pdPASS);
    } else {
        created = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        vela_check(created == handle(semaphore));
    }
    return semaphore;
}

void vela_semaphore_free(VelaSemaphore* semaphore) {
    vela_check(semaphore);
    vela_check(!in_isr());
    // A loop that still watches the semaphore would keep a pointer into the block freed below.
    vela_check(
        semaphore->event_loop_link.item_in == NULL && semaphore->event_loop_link.item_out == NULL);
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

VelaStatus vela_semaphore_acquire(VelaSemaphore* semaphore, uint32_t timeout) {
    vela_check(semaphore);
    if (in_isr()) {
        // An interrupt cannot block, so a non-zero timeout is refused before the kernel is called.
        if (timeout != 0)
            return VelaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS)
            return VelaStatusErrorResource;
        // Requests a switch if the take unblocked a higher-priority task, which can be one waiting
        // for space in the underlying queue.
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreTake(handle(semaphore), timeout) != pdPASS) {
        return timeout != 0 ? VelaStatusErrorTimeout : VelaStatusErrorResource;
    }
    vela_event_loop_link_notify(&semaphore->event_loop_link, VelaEventLoopEventOut);
    return VelaStatusOk;
}

// Does not wait: at the maximum count the give fails and the count stays as it is. No owner is
// recorded, so a thread or interrupt other than the one that acquired may release.
VelaStatus vela_semaphore_release(VelaSemaphore* semaphore) {
    vela_check(semaphore);
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS)
            return VelaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreGive(handle(semaphore)) != pdPASS) {
        return VelaStatusErrorResource;
    }
    // Comes after the count has gone up, so a loop reading the level in response can see it.
    vela_event_loop_link_notify(&semaphore->event_loop_link, VelaEventLoopEventIn);
    return VelaStatusOk;
}

uint32_t vela_semaphore_get_count(VelaSemaphore* semaphore) {
    vela_check(semaphore);
    if (in_isr())
        return uxSemaphoreGetCountFromISR(handle(semaphore));
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t vela_semaphore_get_space(VelaSemaphore* semaphore) {
    vela_check(semaphore);
    // The kernel semaphore is a queue as long as max_count.
    if (in_isr()) {
        // The task-level space call must not be used in an interrupt, so length minus count is
        // computed with interrupts masked: a maximum of 5 and a count of 2 give 3. The earlier
        // mask is put back afterwards.
        const UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        const uint32_t space = uxQueueGetQueueLength(handle(semaphore)) -
                               uxSemaphoreGetCountFromISR(handle(semaphore));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return uxQueueSpacesAvailable(handle(semaphore));
}
