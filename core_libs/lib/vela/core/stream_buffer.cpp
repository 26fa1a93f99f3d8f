/*
 * Wraps a kernel stream buffer so that tasks, interrupts and event loops can use it. Allocation
 * places the object, the kernel's control block and the storage in one zeroed block, and handle()
 * turns the object back into the kernel's handle for each call. Send and receive choose the
 * waiting or the interrupt form of the kernel call, then notify the link if bytes moved. The
 * contract lets a loop find that link and ask for the present level.
 */
#include <core/stream_buffer.h>

#include <core/check.h>

#include <FreeRTOS.h>
#include <stream_buffer.h>
#include <vela_reg.h>

#include <stdlib.h>

/* One heap block: the kernel stream buffer, the link, the trigger level (the kernel keeps its
 * own copy but has no query for it), then size + 1 bytes of storage. */
struct VelaStreamBuffer {
    StaticStreamBuffer_t container;
    VelaEventLoopLink event_loop_link;
    size_t trigger_level;
};

namespace {

bool in_isr() {
    return __get_IPSR() != 0U;
}

StreamBufferHandle_t handle(VelaStreamBuffer* stream_buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&stream_buffer->container);
}

VelaEventLoopLink* get_link(VelaEventLoopObject* object) {
    vela_check(object);
    return &static_cast<VelaStreamBuffer*>(object)->event_loop_link;
}

bool get_level(VelaEventLoopObject* object, VelaEventLoopEvent event) {
    StreamBufferHandle_t buffer = handle(static_cast<VelaStreamBuffer*>(object));
    if (event == VelaEventLoopEventIn)
        return xStreamBufferBytesAvailable(buffer) > 0;
    if (event == VelaEventLoopEventOut)
        return xStreamBufferSpacesAvailable(buffer) > 0;
    vela_crash(NULL);
}

} // namespace

const VelaEventLoopContract vela_stream_buffer_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VelaStreamBuffer* vela_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vela_check(size != 0);
    // Keeps sizeof(VelaStreamBuffer) + size + 1 below SIZE_MAX, so the sum passed to calloc cannot
    // wrap round to a small block.
    vela_check(size < SIZE_MAX - sizeof(VelaStreamBuffer) - 1);
    VelaStreamBuffer* stream_buffer =
        static_cast<VelaStreamBuffer*>(calloc(1, sizeof(VelaStreamBuffer) + size + 1));
    stream_buffer->trigger_level = trigger_level;
    uint8_t* storage = reinterpret_cast<uint8_t*>(stream_buffer + 1);
    // A static kernel buffer keeps one byte of its ring free: size + 1 bytes hold size.
    StreamBufferHandle_t created =
        xStreamBufferCreateStatic(size + 1, trigger_level, storage, &stream_buffer->container);
    // handle() relies on a static stream buffer's handle being the address of its control block;
    // that is confirmed here once.
    vela_check(created == handle(stream_buffer));
    return stream_buffer;
}

void vela_stream_buffer_free(VelaStreamBuffer* stream_buffer) {
    vela_check(stream_buffer);
    // calloc left both items NULL, so a non-null one means a loop still uses the link, which would
    // vanish with the block.
    vela_check(
        stream_buffer->event_loop_link.item_in == NULL &&
        stream_buffer->event_loop_link.item_out == NULL);
    vStreamBufferDelete(handle(stream_buffer));
    free(stream_buffer);
}

size_t vela_stream_buffer_send(
    VelaStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    vela_check(stream_buffer);
    size_t sent;
    // An interrupt must not block, so timeout is ignored on this path.
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle(stream_buffer), data, length, timeout);
    }
    // The count covers everything stored, not just this write: with trigger_level 10 and 4 bytes
    // stored, sending 5 makes 9 and notifies nobody, and one more byte makes 10 and notifies In.
    if (sent > 0 &&
        xStreamBufferBytesAvailable(handle(stream_buffer)) >= stream_buffer->trigger_level) {
        vela_event_loop_link_notify(&stream_buffer->event_loop_link, VelaEventLoopEventIn);
    }
    return sent;
}

size_t vela_stream_buffer_receive(
    VelaStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    vela_check(stream_buffer);
    size_t received;
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle(stream_buffer), data, length, timeout);
    }
    // A read that returned nothing freed no space, so Out is not notified.
    if (received > 0)
        vela_event_loop_link_notify(&stream_buffer->event_loop_link, VelaEventLoopEventOut);
    return received;
}

size_t vela_stream_buffer_bytes_available(VelaStreamBuffer* stream_buffer) {
    vela_check(stream_buffer);
    return xStreamBufferBytesAvailable(handle(stream_buffer));
}
