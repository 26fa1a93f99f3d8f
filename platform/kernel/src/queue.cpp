// Queues, and on top of them binary and counting semaphores (item size 0: only the count) and
// mutexes (a semaphore of one with a holder, priority inheritance and a recursion count).
#include "kernel_private.h"

#include "queue.h"
#include "semphr.h"

using namespace kernel;

namespace {

// One control block for all kinds of queue. A heap queue has its item storage directly behind this
// block in the same allocation; a static one points to a buffer of the caller. The fields that
// change are touched under a critical section or the interrupt mask, apart from `recursion`, which
// the holder changes without a lock.
struct Queue {
    // Null when item_size is 0, as nothing is ever copied then.
    uint8_t* storage;
    UBaseType_t length;
    UBaseType_t item_size;
    // Items stored, or for a semaphore the units available. For a mutex, 1 means free and 0 means
    // taken.
    UBaseType_t count;
    UBaseType_t read_index;  // next item to receive
    UBaseType_t write_index; // next free slot at the back
    // Both lists are ordered by task priority, so waking the first entry wakes the most urgent
    // waiter.
    List waiting_to_send;
    List waiting_to_receive;
    Tcb* holder; // mutexes only
    // Nested takes by the current holder of a recursive mutex.
    UBaseType_t recursion;
    uint8_t type;
    uint8_t dynamic;
};

static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small for the queue");
static_assert(alignof(Queue) <= alignof(StaticQueue_t), "StaticQueue_t alignment");

Queue* q_of(QueueHandle_t h) {
    configASSERT(h != nullptr);
    return reinterpret_cast<Queue*>(h);
}

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// Leaves the queue empty with no waiters and no holder. A mutex or a counting semaphore needs its
// starting count set by its creator afterwards.
void init_queue(
    Queue* q,
    UBaseType_t length,
    UBaseType_t item_size,
    uint8_t* storage,
    uint8_t type,
    bool dynamic) {
    memset(q, 0, sizeof(*q));
    q->storage = storage;
    q->length = length;
    q->item_size = item_size;
    q->type = type;
    q->dynamic = dynamic ? 1 : 0;
}

// Needs the critical section or interrupt mask, and a caller that has already checked for room;
// only queueOVERWRITE may come in on a full queue.
void copy_in(Queue* q, const void* item, BaseType_t position) {
    if (q->item_size == 0) {
        ++q->count;
        return;
    }
    // Replaces the stored item in place, so the count stays the same. On an empty queue an
    // overwrite falls through to the ordinary path at the back.
    if (position == queueOVERWRITE && q->count > 0) {
        memcpy(q->storage + q->read_index * q->item_size, item, q->item_size);
        return;
    }
    if (position == queueSEND_TO_FRONT) {
        // Steps back to the slot before the next item. Adding the length first keeps the unsigned
        // index from going below zero: with length 4 and read_index 0 it becomes (0 + 4 - 1) % 4 =
        // 3.
        q->read_index = (q->read_index + q->length - 1) % q->length;
        memcpy(q->storage + q->read_index * q->item_size, item, q->item_size);
    } else {
        memcpy(q->storage + q->write_index * q->item_size, item, q->item_size);
        q->write_index = (q->write_index + 1) % q->length;
    }
    ++q->count;
}

// The count must be above 0. A peek passes `remove` as false and leaves both index and count
// alone, so the next receiver gets the same item.
void copy_out(Queue* q, void* buffer, bool remove) {
    if (q->item_size != 0) {
        memcpy(buffer, q->storage + q->read_index * q->item_size, q->item_size);
        if (remove)
            q->read_index = (q->read_index + 1) % q->length;
    }
    if (remove)
        --q->count;
}

// The wait list is sorted, so its head has the highest priority. With waiters at 5 and 3, once the
// first has timed out and left the list this gives 3; with none left it gives the idle priority.
UBaseType_t highest_waiting_priority(const Queue* q) {
    const ListItem* head = q->waiting_to_receive.head;
    return head ? static_cast<const Tcb*>(head->owner)->priority : tskIDLE_PRIORITY;
}

// Calls with zero ticks pass in either situation. Waiting is refused with the scheduler suspended,
// when no other task could run to end the wait, and inside an interrupt, which is no task that
// could block.
void check_may_block(TickType_t ticks) {
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && ticks != 0));
    configASSERT(!(xPortIsInsideInterrupt() && ticks != 0));
}

} // namespace

QueueHandle_t xQueueGenericCreate(
    const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize, const uint8_t ucQueueType) {
    configASSERT(uxQueueLength > 0);
    size_t bytes = static_cast<size_t>(uxQueueLength) * uxItemSize;
    // Dividing back catches a product that wrapped. With a 32-bit size_t, 0x40000000 items of 4
    // bytes give 0, and 0 / 4 is not the length.
    configASSERT(uxItemSize == 0 || bytes / uxItemSize == uxQueueLength);
    // Block and storage come from one allocation, so vQueueDelete releases both with a single
    // free.
    Queue* q = static_cast<Queue*>(pvPortMalloc(sizeof(Queue) + bytes));
    if (!q)
        return nullptr;
    init_queue(
        q,
        uxQueueLength,
        uxItemSize,
        bytes ? reinterpret_cast<uint8_t*>(q + 1) : nullptr,
        ucQueueType,
        true);
    return reinterpret_cast<QueueHandle_t>(q);
}

QueueHandle_t xQueueGenericCreateStatic(
    const UBaseType_t uxQueueLength,
    const UBaseType_t uxItemSize,
    uint8_t* pucQueueStorage,
    StaticQueue_t* pxStaticQueue,
    const uint8_t ucQueueType) {
    configASSERT(uxQueueLength > 0);
    configASSERT(pxStaticQueue != nullptr);
    // Storage must be given exactly when items have a size; a semaphore has to pass null.
    configASSERT(uxItemSize == 0 || pucQueueStorage != nullptr);
    configASSERT(uxItemSize != 0 || pucQueueStorage == nullptr);
    Queue* q = reinterpret_cast<Queue*>(pxStaticQueue);
    init_queue(q, uxQueueLength, uxItemSize, pucQueueStorage, ucQueueType, false);
    return reinterpret_cast<QueueHandle_t>(q);
}

// Leaves the wait lists untouched and wakes nobody, so no task may still be waiting on the queue.
// A static queue's memory stays with its owner.
void vQueueDelete(QueueHandle_t xQueue) {
    Queue* q = q_of(xQueue);
    if (q->dynamic)
        vPortFree(q);
}

// Each pass of the loop tests for room under the critical section, then checks the timeout, then
// blocks. Being woken does not reserve the slot: another task may fill it first, in which case the
// sender goes round again with the time it has left.
BaseType_t xQueueGenericSend(
    QueueHandle_t xQueue,
    const void* const pvItemToQueue,
    TickType_t xTicksToWait,
    const BaseType_t xCopyPosition) {
    Queue* q = q_of(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    check_may_block(xTicksToWait);
    TimeOut_t timeout;
    bool entered = false;
    for (;;) {
        taskENTER_CRITICAL();
        if (is_mutex(q)) {
            // A mutex is given only by its holder and never waits; one emptied by xQueueReset
            // has no holder, and any task may give it.
            Tcb* holder = q->holder;
            // Giving a mutex that is already free fails here as well: it has no holder, but its
            // count is 1.
            if (holder != current_tcb && !(holder == nullptr && q->count == 0)) {
                taskEXIT_CRITICAL();
                return pdFAIL;
            }
            q->holder = nullptr;
            // Giving back an inherited priority can put this task below a ready one, so a yield
            // may be due even with nobody waiting for the mutex.
            bool yield = holder ? priority_disinherit(holder) : false;
            q->count = 1;
            // The waiter is only made ready; it becomes the holder when it takes the count in its
            // own loop. Until then another task may take the mutex first.
            if (unblock_first(&q->waiting_to_receive))
                yield = true;
            taskEXIT_CRITICAL();
            yield_if(yield);
            return pdPASS;
        }
        // Tested before the timeout, so a slot that becomes free just as the wait expires is still
        // used.
        if (q->count < q->length || xCopyPosition == queueOVERWRITE) {
            copy_in(q, pvItemToQueue, xCopyPosition);
            bool yield = unblock_first(&q->waiting_to_receive);
            taskEXIT_CRITICAL();
            yield_if(yield);
            return pdPASS;
        }
        if (xTicksToWait == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // The start of the wait is recorded once, on the first pass that has to block. Later
        // passes measure against it, so repeated wake-ups do not stretch the total wait.
        if (!entered) {
            vTaskInternalSetTimeOutState(&timeout);
            entered = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait)) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // A receiver making room or the delay running out ends this block. Both lead back to the
        // top of the loop, which works out which one it was.
        block_current(&q->waiting_to_send, xTicksToWait);
        taskEXIT_CRITICAL();
    }
}

// Never blocks: a full queue returns errQUEUE_FULL at once, unless the call overwrites.
BaseType_t xQueueGenericSendFromISR(
    QueueHandle_t xQueue,
    const void* const pvItemToQueue,
    BaseType_t* const pxHigherPriorityTaskWoken,
    const BaseType_t xCopyPosition) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Queue* q = q_of(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    // A mutex belongs to a task and carries priority inheritance, neither of which an interrupt
    // can take part in.
    configASSERT(!is_mutex(q));
    BaseType_t result = errQUEUE_FULL;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    if (q->count < q->length || xCopyPosition == queueOVERWRITE) {
        copy_in(q, pvItemToQueue, xCopyPosition);
        // woken only ever sets the flag, so one flag can collect the result of several calls in
        // the same interrupt.
        woken(pxHigherPriorityTaskWoken, unblock_first(&q->waiting_to_receive));
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return result;
}

// The semaphore form of the send above, with no item to copy. Giving a binary semaphore that is
// already available leaves its count at 1 and returns errQUEUE_FULL.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Queue* q = q_of(xQueue);
    configASSERT(q->item_size == 0);
    configASSERT(!is_mutex(q));
    BaseType_t result = errQUEUE_FULL;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    if (q->count < q->length) {
        ++q->count;
        woken(pxHigherPriorityTaskWoken, unblock_first(&q->waiting_to_receive));
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return result;
}

namespace {

// Shared by xQueueReceive and xQueuePeek, with the same loop as the send: test, check the timeout,
// block, and test again after waking. `ticks` is a local copy that the timeout check brings down
// to the time left.
BaseType_t receive(Queue* q, void* buffer, TickType_t ticks, bool remove) {
    configASSERT(!(buffer == nullptr && q->item_size != 0));
    check_may_block(ticks);
    TimeOut_t timeout;
    bool entered = false;
    for (;;) {
        taskENTER_CRITICAL();
        // An item that arrived by the moment of the timeout is still delivered, as the count is
        // looked at first.
        if (q->count > 0) {
            copy_out(q, buffer, remove);
            // removing makes room for a sender; peeking leaves the item for the next receiver
            bool yield = unblock_first(remove ? &q->waiting_to_send : &q->waiting_to_receive);
            taskEXIT_CRITICAL();
            yield_if(yield);
            return pdPASS;
        }
        if (ticks == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if (!entered) {
            vTaskInternalSetTimeOutState(&timeout);
            entered = true;
        } else if (xTaskCheckForTimeOut(&timeout, &ticks)) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        block_current(&q->waiting_to_receive, ticks);
        taskEXIT_CRITICAL();
    }
}

} // namespace

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    Queue* q = q_of(xQueue);
    // Mutexes must go through xQueueSemaphoreTake, because this path records no holder and lends
    // no priority.
    configASSERT(!is_mutex(q));
    return receive(q, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    Queue* q = q_of(xQueue);
    configASSERT(!is_mutex(q));
    return receive(q, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueReceiveFromISR(
    QueueHandle_t xQueue, void* const pvBuffer, BaseType_t* const pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Queue* q = q_of(xQueue);
    configASSERT(!(pvBuffer == nullptr && q->item_size != 0));
    configASSERT(!is_mutex(q));
    BaseType_t result = errQUEUE_EMPTY;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    if (q->count > 0) {
        copy_out(q, pvBuffer, true);
        woken(pxHigherPriorityTaskWoken, unblock_first(&q->waiting_to_send));
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return result;
}

// Only for queues with real items. It makes no room, so there is no sender to wake and no woken
// flag to set.
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Queue* q = q_of(xQueue);
    configASSERT(pvBuffer != nullptr && q->item_size != 0);
    BaseType_t result = errQUEUE_EMPTY;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    if (q->count > 0) {
        copy_out(q, pvBuffer, false);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return result;
}

// Takes one unit of a semaphore, or a mutex with its ownership. The loop is that of receive, with
// priority inheritance added around the wait.
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    Queue* q = q_of(xQueue);
    configASSERT(q->item_size == 0);
    check_may_block(xTicksToWait);
    TimeOut_t timeout;
    bool entered = false;
    // Remembers across passes that this call raised a holder's priority, so that giving up takes
    // back only a boost it caused.
    bool inherited = false;
    for (;;) {
        taskENTER_CRITICAL();
        if (q->count > 0) {
            --q->count;
            if (is_mutex(q)) {
                // Holder and count change in the same critical section, so other tasks never see a
                // taken mutex still without its new owner.
                q->holder = current_tcb;
                mutex_taken(current_tcb);
            }
            bool yield = unblock_first(&q->waiting_to_send);
            taskEXIT_CRITICAL();
            yield_if(yield);
            return pdPASS;
        }
        if (xTicksToWait == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if (!entered) {
            vTaskInternalSetTimeOutState(&timeout);
            entered = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait)) {
            // gave up: the holder keeps only the priority of those still waiting
            if (inherited)
                priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q));
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        // Repeated before each block, since a different task may have become the holder by the
        // time this one runs again. Without it a low-priority holder could be kept off the CPU by
        // tasks of middle priority while this task waits.
        if (is_mutex(q) && priority_inherit(q->holder))
            inherited = true;
        block_current(&q->waiting_to_receive, xTicksToWait);
        taskEXIT_CRITICAL();
    }
}

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue) {
    Queue* q = q_of(xQueue);
    taskENTER_CRITICAL();
    UBaseType_t n = q->count;
    taskEXIT_CRITICAL();
    return n;
}

// A single-word read without a mask; the value can be out of date as soon as something else uses
// the queue.
UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue) {
    return q_of(xQueue)->count;
}

UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue) {
    Queue* q = q_of(xQueue);
    taskENTER_CRITICAL();
    // Never below zero, because the count does not exceed the length. For a semaphore this is how
    // many more gives would fit.
    UBaseType_t n = q->length - q->count;
    taskEXIT_CRITICAL();
    return n;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t xQueue) {
    return q_of(xQueue)->length;
}
UBaseType_t uxQueueGetQueueItemSize(QueueHandle_t xQueue) {
    return q_of(xQueue)->item_size;
}
uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    return q_of(xQueue)->type;
}

BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue) {
    return q_of(xQueue)->count == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue) {
    Queue* q = q_of(xQueue);
    // The length is fixed at creation, so only `count` can change and the two reads need no mask.
    return q->count == q->length ? pdTRUE : pdFALSE;
}

// Drops the contents without touching the storage. A mutex ends with count 0 and no holder, a
// state in which xQueueGenericSend lets any task give it.
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    Queue* q = q_of(xQueue);
    bool yield = false;
    taskENTER_CRITICAL();
    if (is_mutex(q) && q->holder) {
        // emptied like any queue: the mutex is taken by nobody, and its holder stops counting it
        yield = mutex_forgotten(q->holder);
        q->holder = nullptr;
    }
    q->recursion = 0;
    q->count = 0;
    q->read_index = q->write_index = 0;
    // For a new queue the lists are simply emptied without unlinking their items, so no task may
    // be in them. Otherwise the first sender is woken, as there is room now; receivers stay
    // blocked, since an empty queue has nothing for them.
    if (xNewQueue) {
        list_init(&q->waiting_to_send);
        list_init(&q->waiting_to_receive);
    } else if (unblock_first(&q->waiting_to_send)) {
        yield = true;
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
    return pdPASS;
}

namespace kernel {

// Only arranges the wait and takes no message. With something already queued it returns without
// blocking, and the caller has to receive in a separate step.
void queue_wait_restricted(QueueDefinition* queue, TickType_t ticks) {
    Queue* q = q_of(queue);
    if (q->count == 0)
        block_current(&q->waiting_to_receive, ticks);
}

} // namespace kernel

// ---- semaphores and mutexes --------------------------------------------------------------------

QueueHandle_t xQueueCreateMutex(const uint8_t ucQueueType) {
    configASSERT(
        ucQueueType == queueQUEUE_TYPE_MUTEX || ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // One unit and no item data. The generic creation leaves the count at 0, which would mean
    // taken, so it is raised to 1 below to start the mutex free.
    QueueHandle_t h = xQueueGenericCreate(1, 0, ucQueueType);
    if (h)
        q_of(h)->count = 1;
    return h;
}

QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    configASSERT(
        ucQueueType == queueQUEUE_TYPE_MUTEX || ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    QueueHandle_t h = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    q_of(h)->count = 1;
    return h;
}

QueueHandle_t
xQueueCreateCountingSemaphore(const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount) {
    // An initial count of 0 is allowed; the first take then waits for a give.
    configASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t h = xQueueGenericCreate(uxMaxCount, 0, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    if (h)
        q_of(h)->count = uxInitialCount;
    return h;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(
    const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount, StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t h = xQueueGenericCreateStatic(
        uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q_of(h)->count = uxInitialCount;
    return h;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    Queue* q = q_of(xSemaphore);
    taskENTER_CRITICAL();
    // Null for a free mutex and also for any queue that is not one. The answer can change once the
    // critical section ends, unless the caller is the holder itself.
    Tcb* holder = is_mutex(q) ? q->holder : nullptr;
    taskEXIT_CRITICAL();
    return handle_of(holder);
}

// Unchecked against the ceiling like the other one-word reads: the logger asks it from any
// interrupt, the crash path's included.
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    Queue* q = q_of(xSemaphore);
    return handle_of(is_mutex(q) ? q->holder : nullptr);
}

// Only the outermost take goes through the semaphore. Taking twice and giving twice moves
// `recursion` through 1, 2, 1 and 0, and the mutex becomes free at the last step.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue* q = q_of(xMutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // only the caller itself can make itself the holder, so this read needs no lock
    if (q->holder == current_tcb) {
        ++q->recursion;
        return pdPASS;
    }
    BaseType_t r = xQueueSemaphoreTake(xMutex, xTicksToWait);
    // Needs no critical section: the caller is now the holder, and other tasks calling the
    // recursive take or give stop at the holder check.
    if (r == pdPASS)
        q->recursion = 1;
    return r;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue* q = q_of(xMutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // A task that is not the holder gets pdFAIL and the nesting count stays as it is.
    if (q->holder != current_tcb)
        return pdFAIL;
    configASSERT(q->recursion > 0);
    // The outermost give hands over to the normal send, which drops any inherited priority and
    // wakes the first waiter. `recursion` is already 0 by then, ready for the next holder.
    if (--q->recursion == 0) {
        (void)xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}
