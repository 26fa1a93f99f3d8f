// Software timers and the timer task. Every change to a timer goes through the command queue,
// so the active list is touched by the timer task alone.
#include "kernel_private.h"

#include "queue.h"
#include "timers.h"

using namespace kernel;

namespace {

// Bits combined in the flags field of a timer. kActive follows the commands the timer task has
// processed, not those still waiting in the queue.
enum : uint8_t { kActive = 1, kAutoReload = 2, kDynamic = 4 };

struct Timer {
    // Only the pointer is kept, so the string must outlive the timer.
    const char* name;
    ListItem item; // in the active list, value = absolute expiry tick
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    uint8_t flags;
};

// xTimerCreateStatic places a Timer directly in the caller's StaticTimer_t, so size and alignment
// must both fit.
static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t too small for the timer");
static_assert(alignof(Timer) <= alignof(StaticTimer_t), "StaticTimer_t alignment");

struct Command {
    // Selects the union member: a negative id means call is filled in, any other id means timer
    // is.
    BaseType_t id;
    union {
        struct {
            // The tick of issue for start and reset, the new period for a period change; stop and
            // delete ignore it.
            TickType_t value;
            Timer* timer;
        } timer;
        struct {
            PendedFunction_t function;
            void* parameter1;
            uint32_t parameter2;
        } call;
    };
};

StaticQueue_t command_queue_buffer;
uint8_t command_queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
QueueHandle_t command_queue = nullptr;
// Sorted by expiry, so the head is the next timer due and the task need look no further.
List active_timers;
TaskHandle_t timer_task = nullptr;

Timer* timer_of(TimerHandle_t h) {
    configASSERT(h != nullptr);
    return reinterpret_cast<Timer*>(h);
}

// Timers may be created and started before the scheduler: the queue is made on first use.
// Also reached from interrupts (the FromISR commands), hence the interrupt-safe mask.
void ensure_queue() {
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    // The test and the creation share one masked section. Otherwise two first users could both
    // create the queue, and the second would wipe out a command already sent.
    if (!command_queue) {
        command_queue = xQueueCreateStatic(
            configTIMER_QUEUE_LENGTH,
            sizeof(Command),
            command_queue_storage,
            &command_queue_buffer);
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
}

void init_timer(
    Timer* t,
    const char* name,
    TickType_t period,
    BaseType_t auto_reload,
    void* id,
    TimerCallbackFunction_t callback,
    bool dynamic) {
    // A zero period would keep the catch-up loop in expire from ever ending, because next would
    // never move past now.
    configASSERT(period > 0);
    // Clears kActive and the list item: a new timer stays dormant until a command that starts it
    // is processed. A static buffer must therefore not hold a timer that is still in the active
    // list.
    memset(t, 0, sizeof(*t));
    t->name = name;
    t->item.owner = t;
    t->period = period;
    t->id = id;
    t->callback = callback;
    t->flags = static_cast<uint8_t>((auto_reload ? kAutoReload : 0) | (dynamic ? kDynamic : 0));
    ensure_queue();
}

void insert(Timer* t, Tick64 expiry) {
    t->item.value = expiry;
    list_insert_sorted(&active_timers, &t->item);
}

// The 64-bit tick at which a command stamped with the 32-bit tick `stamp` was issued.
Tick64 issued_at(TickType_t stamp, Tick64 now) {
    // The subtraction is done in 32 bits, so it gives the age of the command even across a wrap.
    // With now = 0x100000005 and stamp = 0xFFFFFFFE the age is 7 and the result 0xFFFFFFFE. It
    // holds for commands less than 2^32 ticks old.
    return now - static_cast<TickType_t>(static_cast<TickType_t>(now) - stamp);
}

// Runs the callback once for each period that has passed and rearms an auto-reload timer on its
// original grid, so lateness does not add up. With due = 100, period 10 and now = 125, the loop
// calls back for 110 and 120, the timer is inserted at 130, and the last call makes three in all.
void expire(Timer* t, Tick64 now) {
    Tick64 due = t->item.value;
    list_remove(&t->item);
    if (t->flags & kAutoReload) {
        Tick64 next = due + t->period;
        while (next <= now) {
            // a missed period still counts once each
            t->callback(reinterpret_cast<TimerHandle_t>(t));
            next += t->period;
        }
        insert(t, next);
    } else {
        // Cleared before the callback runs, so a one-shot timer already reads as inactive inside
        // it.
        t->flags &= static_cast<uint8_t>(~kActive);
    }
    t->callback(reinterpret_cast<TimerHandle_t>(t));
}

void process(const Command& c) {
    if (c.id < 0) {
        c.call.function(c.call.parameter1, c.call.parameter2);
        return;
    }
    Timer* t = c.timer.timer;
    // Every timer command first unlinks the timer, so the cases below can insert it or free it
    // without leaving a stale or double entry. The timer may be in no list yet, as on its first
    // start.
    list_remove(&t->item);
    Tick64 now = tick_now();
    switch (c.id) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_START_FROM_ISR:
    case tmrCOMMAND_RESET:
    case tmrCOMMAND_RESET_FROM_ISR:
    case tmrCOMMAND_START_DONT_TRACE: {
        t->flags |= kActive;
        // Counted from the tick of issue, so time spent in the queue does not delay the expiry.
        // Issued at 100 with period 5 and processed at 110, the timer is due at 105 and fires at
        // once.
        Tick64 due = issued_at(c.timer.value, now) + t->period;
        // Inserted even when already due, because expire reads the expiry from the item and
        // unlinks it.
        insert(t, due);
        // processed after its expiry: it fires now, before the next command can stop it
        if (due <= now)
            expire(t, now);
        break;
    }
    case tmrCOMMAND_STOP:
    case tmrCOMMAND_STOP_FROM_ISR:
        t->flags &= static_cast<uint8_t>(~kActive);
        break;
    case tmrCOMMAND_CHANGE_PERIOD:
    case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
        configASSERT(c.timer.value > 0);
        t->period = c.timer.value;
        t->flags |= kActive;
        // Counted from the tick of processing, since the command's value carries the period here.
        // This also starts a dormant timer.
        insert(t, now + t->period);
        break;
    case tmrCOMMAND_DELETE:
        t->flags &= static_cast<uint8_t>(~kActive);
        // Memory of a static timer stays with the caller.
        if (t->flags & kDynamic)
            vPortFree(t);
        break;
    default:
        configASSERT(0);
        break;
    }
}

// One due timer at a time, and the queued commands after each: a callback's stop or reset of
// a timer due on the same tick takes effect before that timer is looked at.
void timer_task_body(void*) {
    for (;;) {
        Timer* due = nullptr;
        // The tick is read, compared and the wait begun in one critical section: a tick or a
        // preemption between the read and the wait would make the wait end late.
        taskENTER_CRITICAL();
        Tick64 now = tick_now();
        vela_kernel_timer_task_read_tick();
        if (active_timers.head && active_timers.head->value <= now) {
            due = static_cast<Timer*>(active_timers.head->owner);
        } else {
            TickType_t wait = portMAX_DELAY;
            if (active_timers.head) {
                uint64_t d = active_timers.head->value - now;
                // portMAX_DELAY means no timeout, so a distance that reaches it is cut to one
                // less. The task then wakes early, finds nothing due and computes the rest of the
                // wait.
                wait = d >= portMAX_DELAY ? portMAX_DELAY - 1 : static_cast<TickType_t>(d);
            }
            queue_wait_restricted(command_queue, wait);
        }
        taskEXIT_CRITICAL();
        if (due)
            expire(due, now);
        Command c;
        // Drains without blocking, as the wait has already taken place above; after a plain
        // timeout the queue is simply empty.
        while (xQueueReceive(command_queue, &c, 0) == pdPASS)
            process(c);
    }
}

} // namespace

BaseType_t xTimerCreateTimerTask(void) {
    // The task body waits on the queue without creating it, so it must exist before the task does.
    ensure_queue();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    timer_task = xTaskCreateStatic(
        timer_task_body,
        configTIMER_SERVICE_TASK_NAME,
        depth,
        nullptr,
        configTIMER_TASK_PRIORITY,
        stack,
        tcb);
    return timer_task ? pdPASS : pdFAIL;
}

// Returns null when the heap is exhausted. The final true sets kDynamic, which makes the delete
// command free the block.
TimerHandle_t xTimerCreate(
    const char* const pcTimerName,
    const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload,
    void* const pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction) {
    Timer* t = static_cast<Timer*>(pvPortMalloc(sizeof(Timer)));
    if (!t)
        return nullptr;
    init_timer(
        t, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID, pxCallbackFunction, true);
    return reinterpret_cast<TimerHandle_t>(t);
}

// The buffer must stay valid until a delete command has been processed, not merely sent.
TimerHandle_t xTimerCreateStatic(
    const char* const pcTimerName,
    const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload,
    void* const pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer) {
    configASSERT(pxTimerBuffer != nullptr);
    Timer* t = reinterpret_cast<Timer*>(pxTimerBuffer);
    init_timer(
        t, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID, pxCallbackFunction, false);
    return reinterpret_cast<TimerHandle_t>(t);
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    Timer* t = timer_of(xTimer);
    taskENTER_CRITICAL();
    void* id = t->id;
    taskEXIT_CRITICAL();
    return id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    Timer* t = timer_of(xTimer);
    taskENTER_CRITICAL();
    t->id = pvNewID;
    taskEXIT_CRITICAL();
}

// Reports the state after the last processed command: right after a successful start it can still
// be pdFALSE.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    return (timer_of(xTimer)->flags & kActive) ? pdTRUE : pdFALSE;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(timer_task != nullptr);
    return timer_task;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    return timer_of(xTimer)->name;
}

// Takes effect at the next expiry, when expire reads the flag; the current expiry tick is left
// alone.
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    Timer* t = timer_of(xTimer);
    taskENTER_CRITICAL();
    if (xAutoReload)
        t->flags |= kAutoReload;
    else
        t->flags &= static_cast<uint8_t>(~kAutoReload);
    taskEXIT_CRITICAL();
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    return (timer_of(xTimer)->flags & kAutoReload) ? pdTRUE : pdFALSE;
}

UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer) {
    return static_cast<UBaseType_t>(xTimerGetReloadMode(xTimer));
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return timer_of(xTimer)->period;
}

// The low part of the 64-bit expiry, which wraps as the tick count does. It is zero until the
// timer is first inserted.
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    return static_cast<TickType_t>(timer_of(xTimer)->item.value);
}

// pdPASS means the command was queued, not carried out. A timer callback should pass no wait: it
// runs in the task that empties the queue, so no room can appear while it blocks.
BaseType_t xTimerGenericCommand(
    TimerHandle_t xTimer,
    const BaseType_t xCommandID,
    const TickType_t xOptionalValue,
    BaseType_t* const pxHigherPriorityTaskWoken,
    const TickType_t xTicksToWait) {
    Command c;
    c.id = xCommandID;
    c.timer.value = xOptionalValue;
    c.timer.timer = timer_of(xTimer);
    ensure_queue();
    if (xCommandID < tmrFIRST_FROM_ISR_COMMAND) {
        // before the scheduler runs (or while it is suspended) nobody could make room
        TickType_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? xTicksToWait : 0;
        return xQueueSendToBack(command_queue, &c, wait);
    }
    return xQueueSendToBackFromISR(command_queue, &c, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    TickType_t xTicksToWait) {
    configASSERT(xFunctionToPend != nullptr);
    // Unlike the timer commands, this does not create the queue: a timer or the timer task must
    // have been created earlier.
    configASSERT(command_queue != nullptr);
    Command c;
    // A negative id, which process takes as a function call before it looks at any timer.
    c.id = tmrCOMMAND_EXECUTE_CALLBACK;
    c.call.function = xFunctionToPend;
    c.call.parameter1 = pvParameter1;
    c.call.parameter2 = ulParameter2;
    return xQueueSendToBack(command_queue, &c, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(xFunctionToPend != nullptr);
    configASSERT(command_queue != nullptr);
    Command c;
    c.id = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
    c.call.function = xFunctionToPend;
    c.call.parameter1 = pvParameter1;
    c.call.parameter2 = ulParameter2;
    return xQueueSendToBackFromISR(command_queue, &c, pxHigherPriorityTaskWoken);
}
