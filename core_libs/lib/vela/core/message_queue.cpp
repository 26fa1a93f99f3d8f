/*
 * Wraps a FreeRTOS static queue and its message storage in one heap block, and picks the task call
 * or the FromISR call by the caller's context. Data goes from put through the kernel's copy into
 * the storage and leaves it again in get. After a successful transfer the event-loop link is
 * notified, with In for a put and Out for a get. An event loop reaches the same object through the
 * contract, whose level callback relies on the two count functions.
 */
#include <core/message_queue.h>

#include <core/check.h>
#include <core/kernel.h>

#include <FreeRTOS.h>
#include <queue.h>

#include <stdlib.h>

/* One heap block: the kernel queue, the link, then the message storage. */
struct VelaMessageQueue {
    StaticQueue_t container;
    VelaEventLoopLink event_loop_link;
};

namespace {

// FreeRTOS uses the address of the static control block as the queue handle, so no separate handle
// is stored; alloc checks that this holds.
QueueHandle_t handle(VelaMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

VelaEventLoopLink* get_link(VelaEventLoopObject* object) {
    vela_check(object);
    return &static_cast<VelaMessageQueue*>(object)->event_loop_link;
}

// Computed from the kernel queue at the time of the call: with 8 slots and 8 messages In is true
// and Out is false. An event equal to neither crashes.
bool get_level(VelaEventLoopObject* object, VelaEventLoopEvent event) {
    VelaMessageQueue* queue = static_cast<VelaMessageQueue*>(object);
    if (event == VelaEventLoopEventIn)
        return vela_message_queue_get_count(queue) > 0;
    if (event == VelaEventLoopEventOut)
        return vela_message_queue_get_space(queue) > 0;
    vela_crash(NULL);
}

} // namespace

const VelaEventLoopContract vela_message_queue_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VelaMessageQueue* vela_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vela_check(msg_count > 0 && msg_size > 0);
    vela_check(!vela_kernel_is_irq_or_masked());
    // A wrapped product would give a storage area smaller than the queue writes to.
    vela_check(msg_count <= (SIZE_MAX - sizeof(VelaMessageQueue)) / msg_size);

    // The cast makes the product a size_t, the type the check above was made for. With a 32-bit
    // size_t, 65536 messages of 65536 bytes would multiply to 0; the check allows at most 65535 of
    // that size, so the request crashes before this line.
    const size_t storage = (size_t)msg_count * msg_size;
    VelaMessageQueue* queue =
        static_cast<VelaMessageQueue*>(calloc(1, sizeof(VelaMessageQueue) + storage));
    // The storage starts at the first byte after the struct, so one free releases both.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(queue + 1);
    QueueHandle_t created = xQueueCreateStatic(msg_count, msg_size, buffer, &queue->container);
    vela_check(created == handle(queue));
    return queue;
}

void vela_message_queue_free(VelaMessageQueue* queue) {
    vela_check(queue);
    vela_check(!vela_kernel_is_irq_or_masked());
    // A loop still linked here would be left with a pointer into freed memory.
    vela_check(queue->event_loop_link.item_in == NULL && queue->event_loop_link.item_out == NULL);
    // Deleting a static queue leaves its memory to the caller, so the block is freed separately,
    // once the kernel is done with it.
    vQueueDelete(handle(queue));
    free(queue);
}

VelaStatus vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout) {
    vela_check(queue);
    if (vela_kernel_is_irq_or_masked()) {
        if (msg == NULL || timeout != 0)
            return VelaStatusErrorParameter;
        // Set to pdTRUE when the send unblocks a task of higher priority than the running one; the
        // yield below then requests the switch instead of leaving it to a later tick.
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle(queue), msg, &woken) != pdTRUE) {
            return VelaStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if (msg == NULL)
            return VelaStatusErrorParameter;
        if (xQueueSendToBack(handle(queue), msg, timeout) != pdPASS) {
            return timeout != 0 ? VelaStatusErrorTimeout : VelaStatusErrorResource;
        }
    }
    // Comes after the copy, so a loop that reads the level in response can see the message. Failed
    // puts return earlier and signal nothing.
    vela_event_loop_link_notify(&queue->event_loop_link, VelaEventLoopEventIn);
    return VelaStatusOk;
}

VelaStatus vela_message_queue_get(VelaMessageQueue* queue, void* msg, uint32_t timeout) {
    vela_check(queue);
    if (vela_kernel_is_irq_or_masked()) {
        if (msg == NULL || timeout != 0)
            return VelaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle(queue), msg, &woken) != pdPASS) {
            return VelaStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if (msg == NULL)
            return VelaStatusErrorParameter;
        if (xQueueReceive(handle(queue), msg, timeout) != pdPASS) {
            return timeout != 0 ? VelaStatusErrorTimeout : VelaStatusErrorResource;
        }
    }
    vela_event_loop_link_notify(&queue->event_loop_link, VelaEventLoopEventOut);
    return VelaStatusOk;
}

uint32_t vela_message_queue_get_count(VelaMessageQueue* queue) {
    vela_check(queue);
    if (vela_kernel_is_irq_or_masked())
        return uxQueueMessagesWaitingFromISR(handle(queue));
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t vela_message_queue_get_space(VelaMessageQueue* queue) {
    vela_check(queue);
    if (vela_kernel_is_irq_or_masked()) {
        // uxQueueSpacesAvailable enters a task-level critical section and has no FromISR form, so
        // the space is worked out here as length minus waiting messages: 8 slots with 3 messages
        // give 5. The mask is saved and restored, which keeps interrupts masked if the caller had
        // masked them.
        const UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        const uint32_t space =
            uxQueueGetQueueLength(handle(queue)) - uxQueueMessagesWaitingFromISR(handle(queue));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return uxQueueSpacesAvailable(handle(queue));
}
