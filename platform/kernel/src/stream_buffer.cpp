// Stream buffers: a byte ring with a count, wait lists for the reader and the writer.
#include "kernel_private.h"

#include "stream_buffer.h"

using namespace kernel;

namespace {

// Passes bytes from a writer to a reader through a fixed ring, where tasks may block and the
// FromISR calls do not. A task send or receive first waits, if allowed, until its condition holds
// or time runs out, then copies in a separate critical section and wakes the first waiter on the
// opposite list. The FromISR forms do just the copy and the wake, under the interrupt mask. Only
// the read position and the fill count are stored, so full and empty stay distinct without a spare
// byte.
struct StreamBuffer {
    uint8_t* storage;
    size_t capacity;
    size_t head; // next byte to read
    // Between 0 and capacity; the write position is not stored but derived as (head + count) %
    // capacity.
    size_t count;
    // Between 1 and capacity: the fill level a write must reach before it wakes a blocked reader.
    size_t trigger;
    List waiting_to_receive;
    List waiting_to_send;
    uint8_t dynamic;
};

// The static create call places a StreamBuffer inside the caller's StaticStreamBuffer_t, so a
// field added above must break the build rather than overrun that memory.
static_assert(
    sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");
static_assert(
    alignof(StreamBuffer) <= alignof(StaticStreamBuffer_t), "StaticStreamBuffer_t alignment");

StreamBuffer* sb_of(StreamBufferHandle_t h) {
    configASSERT(h != nullptr);
    return reinterpret_cast<StreamBuffer*>(h);
}

void init_sb(StreamBuffer* sb, uint8_t* storage, size_t capacity, size_t trigger, bool dynamic) {
    // A level of 0 is taken as 1, so one byte is enough to wake the reader.
    if (trigger == 0)
        trigger = 1;
    configASSERT(capacity > 0);
    // The count cannot exceed the capacity, so a higher trigger would never be reached and no
    // write would wake the reader.
    configASSERT(trigger <= capacity);
    // Clears head, count and both wait lists, so it has to come before the fields set below.
    memset(sb, 0, sizeof(*sb));
    sb->storage = storage;
    sb->capacity = capacity;
    sb->trigger = trigger;
    sb->dynamic = dynamic ? 1 : 0;
}

// Stores as much as fits and returns that number. With capacity 8, head 6, count 1 and length 4,
// tail is 7, so one byte goes to index 7, three go to indexes 0 to 2, and count becomes 5. Callers
// hold a critical section or the interrupt mask.
size_t write_bytes(StreamBuffer* sb, const uint8_t* data, size_t length) {
    size_t n = sb->capacity - sb->count;
    if (n > length)
        n = length;
    size_t tail = (sb->head + sb->count) % sb->capacity;
    size_t first = sb->capacity - tail < n ? sb->capacity - tail : n;
    memcpy(sb->storage + tail, data, first);
    memcpy(sb->storage, data + first, n - first);
    sb->count += n;
    return n;
}

// Mirror of write_bytes. With capacity 8, head 6 and count 5, a request for 10 takes 5: two from
// indexes 6 and 7, three from the start, leaving head at 11 % 8 = 3 and count at 0.
size_t read_bytes(StreamBuffer* sb, uint8_t* data, size_t length) {
    size_t n = sb->count < length ? sb->count : length;
    size_t first = sb->capacity - sb->head < n ? sb->capacity - sb->head : n;
    memcpy(data, sb->storage + sb->head, first);
    memcpy(data + first, sb->storage, n - first);
    sb->head = (sb->head + n) % sb->capacity;
    sb->count -= n;
    return n;
}

// Called inside a critical section after a write of n bytes.
bool after_write(StreamBuffer* sb, size_t n) {
    // The trigger is compared with the total fill, not with n: at trigger 4, a write that brings
    // the count to 3 leaves the reader blocked and one more byte wakes it. The result is true only
    // if the woken task outranks the current one.
    return n > 0 && sb->count >= sb->trigger && unblock_first(&sb->waiting_to_receive);
}

// Any freed space wakes the first writer, even if it is less than that writer wants; the loop in
// xStreamBufferSend checks again and blocks for the remaining time.
bool after_read(StreamBuffer* sb, size_t n) {
    return n > 0 && unblock_first(&sb->waiting_to_send);
}

// From an interrupt: wakes the first task waiting on the list; pdTRUE when one was waiting.
BaseType_t wake_first_from_isr(List* waiting, BaseType_t* higher_priority_woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    // Read before the wake, which takes the task off the list. unblock_first cannot supply this
    // answer, because it also returns false when the woken task does not outrank the current one.
    BaseType_t had = waiting->count ? pdTRUE : pdFALSE;
    woken(higher_priority_woken, unblock_first(waiting));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return had;
}

// A wait of 0 passes in any context; a real wait needs a scheduler that is not suspended and a
// caller outside an interrupt, since otherwise no switch could take place.
void check_may_block(TickType_t ticks) {
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && ticks != 0));
    configASSERT(!(xPortIsInsideInterrupt() && ticks != 0));
}

} // namespace

StreamBufferHandle_t xStreamBufferGenericCreate(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer) {
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(xBufferSizeBytes > 0);
    // Control block and storage share one allocation, so the single free in vStreamBufferDelete
    // releases both.
    StreamBuffer* sb =
        static_cast<StreamBuffer*>(pvPortMalloc(sizeof(StreamBuffer) + xBufferSizeBytes));
    if (!sb)
        return nullptr;
    init_sb(sb, reinterpret_cast<uint8_t*>(sb + 1), xBufferSizeBytes, xTriggerLevelBytes, true);
    return reinterpret_cast<StreamBufferHandle_t>(sb);
}

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    // One byte is taken off below, so a size of 1 would leave a capacity of 0; a size of 101 gives
    // a capacity of 100.
    configASSERT(xBufferSizeBytes > 1);
    StreamBuffer* sb = reinterpret_cast<StreamBuffer*>(pxStaticStreamBuffer);
    // the static form's storage area holds one byte more than the capacity
    init_sb(sb, pucStreamBufferStorageArea, xBufferSizeBytes - 1, xTriggerLevelBytes, false);
    return reinterpret_cast<StreamBufferHandle_t>(sb);
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    // Static buffers stay with the caller. No task may still be waiting here, as its list item
    // would point into released memory.
    if (sb->dynamic)
        vPortFree(sb);
}

size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    TickType_t xTicksToWait) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    check_may_block(xTicksToWait);
    if (xTicksToWait != 0) {
        // more than the buffer holds waits only for an empty buffer, then writes what fits
        const size_t wanted = xDataLengthBytes < sb->capacity ? xDataLengthBytes : sb->capacity;
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        bool first = true;
        for (;;) {
            taskENTER_CRITICAL();
            // The time-out check is skipped on the first pass and afterwards also reduces
            // xTicksToWait to what is left: a writer with 100 ticks, woken after 30 without enough
            // room, blocks again for 70.
            if (sb->capacity - sb->count >= wanted ||
                (!first && xTaskCheckForTimeOut(&timeout, &xTicksToWait))) {
                taskEXIT_CRITICAL();
                break;
            }
            first = false;
            // The test and the listing share one critical section, so no read can free space
            // unnoticed between them. The switch itself happens at the exit below.
            block_current(&sb->waiting_to_send, xTicksToWait);
            taskEXIT_CRITICAL();
        }
    }
    // Reached after a time-out too, so a partial write, or one of 0 bytes, is a normal result that
    // the caller must check.
    taskENTER_CRITICAL();
    size_t n = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    bool yield = after_write(sb, n);
    taskEXIT_CRITICAL();
    yield_if(yield);
    return n;
}

size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    StreamBuffer* sb = sb_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t n = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    woken(pxHigherPriorityTaskWoken, after_write(sb, n));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return n;
}

size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    TickType_t xTicksToWait) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    check_may_block(xTicksToWait);
    if (xTicksToWait != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        bool first = true;
        for (;;) {
            taskENTER_CRITICAL();
            // Any byte ends the wait here, whatever the trigger; the trigger only delays the wake
            // of a reader already blocked. At trigger 4, a blocked reader that times out with 3
            // bytes stored still receives those 3.
            if (sb->count > 0 || (!first && xTaskCheckForTimeOut(&timeout, &xTicksToWait))) {
                taskEXIT_CRITICAL();
                break;
            }
            first = false;
            block_current(&sb->waiting_to_receive, xTicksToWait);
            taskEXIT_CRITICAL();
        }
    }
    taskENTER_CRITICAL();
    size_t n = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    bool yield = after_read(sb, n);
    taskEXIT_CRITICAL();
    yield_if(yield);
    return n;
}

size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    StreamBuffer* sb = sb_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t n = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    woken(pxHigherPriorityTaskWoken, after_read(sb, n));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return n;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    return sb->count == sb->capacity ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return sb_of(xStreamBuffer)->count == 0 ? pdTRUE : pdFALSE;
}

namespace {
BaseType_t reset(StreamBuffer* sb) {
    // Refused while a task waits on either list. Otherwise the contents are dropped by resetting
    // the position and count, and the trigger level is kept.
    if (sb->waiting_to_receive.count || sb->waiting_to_send.count)
        return pdFAIL;
    sb->head = 0;
    sb->count = 0;
    return pdPASS;
}
} // namespace

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    taskENTER_CRITICAL();
    BaseType_t r = reset(sb);
    taskEXIT_CRITICAL();
    return r;
}

BaseType_t xStreamBufferResetFromISR(StreamBufferHandle_t xStreamBuffer) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    StreamBuffer* sb = sb_of(xStreamBuffer);
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t r = reset(sb);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return r;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    return sb->capacity - sb->count;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    return sb_of(xStreamBuffer)->count;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer* sb = sb_of(xStreamBuffer);
    if (xTriggerLevel == 0)
        xTriggerLevel = 1;
    // Unlike creation, which asserts, an unreachable level is reported as pdFAIL and the old one
    // stays. A new level takes effect at the next write; it does not wake a reader that is already
    // blocked.
    if (xTriggerLevel > sb->capacity)
        return pdFAIL;
    sb->trigger = xTriggerLevel;
    return pdPASS;
}

BaseType_t xStreamBufferSendCompletedFromISR(
    StreamBufferHandle_t xStreamBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    // Wakes the reader without moving bytes or testing the trigger; a reader that finds the buffer
    // still empty blocks again.
    return wake_first_from_isr(
        &sb_of(xStreamBuffer)->waiting_to_receive, pxHigherPriorityTaskWoken);
}

BaseType_t xStreamBufferReceiveCompletedFromISR(
    StreamBufferHandle_t xStreamBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    return wake_first_from_isr(&sb_of(xStreamBuffer)->waiting_to_send, pxHigherPriorityTaskWoken);
}
