// Tasks and the scheduler: ready lists per priority with a bitmap, one delayed list sorted by
// absolute wake tick, a pending-ready list for tasks woken while the scheduler is suspended,
// notifications, task-local storage and the idle task.
#include "kernel_private.h"

#include "timers.h"

using namespace kernel;

// Decides which task runs and moves tasks between lists as they block, wake, suspend and end. A
// blocking call goes through block_current, which takes the caller off its ready list and requests
// a switch; unblock or the tick makes it ready again, and vTaskSwitchContext picks the head of the
// highest non-empty ready list. state_item records the scheduling state, event_item a place on a
// wait list or on pending_ready. Interrupts share this state, so changes to the lists need a
// critical section or the interrupt mask. While the scheduler is suspended, wakes and ticks are
// held back and replayed by xTaskResumeAll.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small for the control block");
static_assert(alignof(Tcb) <= alignof(StaticTask_t), "StaticTask_t alignment");

namespace kernel {

// Null until the first task is created. Before the scheduler starts it names the task that would
// run, not one that is running.
Tcb* volatile current_tcb = nullptr;

namespace {

// Indexed by effective priority; the head of a list runs next and newcomers join at the back.
List ready_lists[configMAX_PRIORITIES];
// Marks the priorities whose ready list is not empty. add_ready and remove_from_state_list keep it
// in step, so code that could empty a ready list has to go through the latter.
uint32_t ready_bitmap = 0;
List delayed_list;     // by wake tick
List suspended_list;   // vTaskSuspend, and waits for ever
List pending_ready;    // woken while the scheduler was suspended (linked by event_item)
List termination_list; // deleted themselves, to be reclaimed by the idle task

// Nesting depth of vTaskSuspendAll; no switch is made until it is back at 0.
volatile UBaseType_t suspend_depth = 0;
volatile bool running = false;
// A switch is wanted but has not happened yet. Cleared by vTaskSwitchContext when it really
// selects a task.
volatile bool yield_pending = false;
// Wake times are kept in this 64-bit count, so the delayed list needs no handling of a wrapped
// tick.
Tick64 tick64 = 0;
// Low half of tick64, kept separately so that the tick can be read as one word without masking
// interrupts.
volatile TickType_t tick32 = 0;
// Ticks that arrived while the scheduler was suspended; tick64 stands still until they are
// replayed.
volatile TickType_t pended_ticks = 0;
// Includes tasks that deleted themselves until the idle task reclaims them.
UBaseType_t task_count = 0;
Tcb* idle_tcb = nullptr;

constexpr uint8_t kStackFill = 0xA5;

bool is_ready_list(const List* l) {
    return l >= &ready_lists[0] && l <= &ready_lists[configMAX_PRIORITIES - 1];
}

void add_ready(Tcb* t) {
    list_push_back(&ready_lists[t->priority], &t->state_item);
    portRECORD_READY_PRIORITY(t->priority, ready_bitmap);
}

void remove_from_state_list(Tcb* t) {
    List* l = t->state_item.list;
    list_remove(&t->state_item);
    // The ready bit is dropped only when the last task of that priority leaves. The index comes
    // from the list address, so it does not depend on t->priority.
    if (l && is_ready_list(l) && l->count == 0) {
        portRESET_READY_PRIORITY(static_cast<UBaseType_t>(l - ready_lists), ready_bitmap);
    }
}

Tcb* highest_ready() {
    if (ready_bitmap == 0)
        return nullptr;
    UBaseType_t top;
    portGET_HIGHEST_PRIORITY(top, ready_bitmap);
    return static_cast<Tcb*>(ready_lists[top].head->owner);
}

// Changes the effective priority, keeping list positions consistent.
void set_priority(Tcb* t, UBaseType_t priority) {
    // Requires the critical section or the interrupt mask, as a ready task is briefly on no list.
    if (t->priority == priority)
        return;
    bool was_ready = is_ready_list(t->state_item.list);
    if (was_ready)
        remove_from_state_list(t);
    // Changed between removal and insertion, because add_ready chooses the list from this field.
    // Delayed and suspended tasks keep their place, as those lists are not ordered by priority.
    t->priority = priority;
    if (was_ready)
        add_ready(t);
    List* wait = t->event_item.list;
    t->event_item.value = event_order(priority);
    // Wait lists are sorted by the value set above, so the item is taken out and inserted again.
    // pending_ready is kept in order of arrival and needs no move.
    if (wait && wait != &pending_ready) {
        list_remove(&t->event_item);
        list_insert_sorted(wait, &t->event_item);
    }
}

// The task must be off all lists and not executing. Clearing magic makes resolve reject a stale
// handle to a static control block, and the stack pointer is read before the block that holds it
// is freed.
void reclaim(Tcb* t) {
    vela_port_context_destroy(t->port_context);
    t->port_context = nullptr;
    t->magic = 0;
    if (t->dynamic_stack)
        vPortFree(t->stack);
    if (t->dynamic_tcb)
        vPortFree(t);
}

// Takes one task per critical section and releases its memory outside it, so interrupts are not
// held off while the heap works.
void reclaim_terminated() {
    for (;;) {
        Tcb* t = nullptr;
        taskENTER_CRITICAL();
        if (termination_list.head) {
            t = static_cast<Tcb*>(termination_list.head->owner);
            list_remove(&t->state_item);
            --task_count;
        }
        taskEXIT_CRITICAL();
        if (!t)
            return;
        reclaim(t);
    }
}

// Ticks until the first timed wake: portMAX_DELAY if there is none, 0 if one is already due. With
// a wake at 150 and the tick at 100 the result is 50.
TickType_t expected_idle_time() {
    if (!delayed_list.head)
        return portMAX_DELAY;
    uint64_t wake = delayed_list.head->value;
    const Tick64 now = tick_now();
    if (wake <= now)
        return 0;
    uint64_t d = wake - now;
    // Capped one below portMAX_DELAY, so that a very distant wake is not mistaken for no wake at
    // all.
    return d >= portMAX_DELAY ? portMAX_DELAY - 1 : static_cast<TickType_t>(d);
}

void idle_task(void*) {
    for (;;) {
        reclaim_terminated();
        // The idle task is itself on this list, so only a count above 1 means that another task is
        // ready.
        if (ready_lists[tskIDLE_PRIORITY].count > 1) {
            // other tasks at the idle priority get their turn before the processor sleeps
            taskYIELD();
            continue;
        }
        // Suspended, so that an interrupt readying a task defers the switch to xTaskResumeAll
        // instead of preempting the sleep.
        vTaskSuspendAll();
        portSUPPRESS_TICKS_AND_SLEEP(expected_idle_time());
        (void)xTaskResumeAll();
    }
}

Tcb* resolve(TaskHandle_t h) {
    // A null handle stands for the calling task, which is why calls that make no sense on the
    // caller assert a non-null handle first.
    Tcb* t = h ? tcb_of(h) : current_tcb;
    configASSERT(t != nullptr && t->magic == kTcbMagic);
    return t;
}

// Expects a zeroed control block: list links, notification states and the allocation flags are not
// set here. The create functions clear the block first, and xTaskCreate sets its flags before this
// call.
void init_task(
    Tcb* t,
    TaskFunction_t code,
    const char* name,
    configSTACK_DEPTH_TYPE depth,
    void* parameter,
    UBaseType_t priority,
    StackType_t* stack) {
    configASSERT(code != nullptr);
    configASSERT(priority < configMAX_PRIORITIES);
    configASSERT(depth > 0);
    t->state_item.owner = t;
    t->event_item.owner = t;
    t->event_item.value = event_order(priority);
    t->priority = t->base_priority = priority;
    t->stack = stack;
    t->stack_depth = depth;
    t->entry = code;
    t->parameter = parameter;
    t->magic = kTcbMagic;
    if (name) {
        size_t i = 0;
        // Stops one short of the array so that the terminator fits; longer names are cut.
        for (; i < configMAX_TASK_NAME_LEN - 1 && name[i]; ++i)
            t->name[i] = name[i];
        t->name[i] = 0;
    } else {
        t->name[0] = 0;
    }
    // Known contents, so that the device port can measure the stack's high-water mark.
    memset(stack, kStackFill, static_cast<size_t>(depth) * sizeof(StackType_t));
    t->port_context = vela_port_context_create(t, t->name);
    configASSERT(t->port_context != nullptr);
}

void add_new_task(Tcb* t) {
    bool yield = false;
    taskENTER_CRITICAL();
    ++task_count;
    add_ready(t);
    if (!current_tcb) {
        current_tcb = t;
    } else if (!running) {
        // Until the start, the latest task of the highest priority counts as current.
        // vTaskStartScheduler chooses again from the ready lists, where the earliest of equal
        // tasks comes first.
        if (t->priority >= current_tcb->priority)
            current_tcb = t;
    } else if (t->priority > current_tcb->priority) {
        yield = true;
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
}

uint64_t tick_of(const TimeOut_t* to) {
    // Rebuilds the 64-bit start tick from its halves: an overflow count of 2 and an entry time of
    // 5 give 2 * 2^32 + 5. The inner cast to 32 bits prevents sign extension of the count.
    return (static_cast<uint64_t>(static_cast<uint32_t>(to->xOverflowCount)) << 32) |
           to->xTimeOnEntering;
}

} // namespace

// Two words on the device: read with the kernel's interrupts masked, so that no tick can land
// between the loads whatever instructions the compiler chooses for them. The mask nests, so any
// caller may use it: a task, a critical section, or an interrupt below the syscall ceiling.
Tick64 tick_now() {
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const Tick64 now = tick64;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return now;
}

// Lists the caller as blocked; it keeps running until it leaves the critical section. A null
// wait_list is used for delays and notification waits, which are ended through the task itself and
// not through a list.
void block_current(List* wait_list, TickType_t ticks) {
    configASSERT(running);
    // With the scheduler suspended the switch would merely be noted, and the caller would run on
    // while listed as blocked.
    configASSERT(suspend_depth == 0);
    // only the kernel's own critical section may be held: inside another one the switch could
    // not happen and the caller would run on while listed as blocked
    configASSERT(ulPortGetCriticalNesting() == 1);
    Tcb* t = current_tcb;
    remove_from_state_list(t);
    if (wait_list) {
        t->event_item.value = event_order(t->priority);
        list_insert_sorted(wait_list, &t->event_item);
    }
    // An endless wait shares suspended_list with vTaskSuspend; the suspended flag, left at 0 here,
    // tells the two apart.
    if (ticks == portMAX_DELAY) {
        list_push_back(&suspended_list, &t->state_item);
    } else {
        t->state_item.value = tick64 + ticks;
        list_insert_sorted(&delayed_list, &t->state_item);
    }
    portYIELD_WITHIN_API(); // taken when the caller leaves its critical section
}

// Needs the critical section or the interrupt mask. Returns true only if the task outranks the
// current one, so false does not mean that nothing was woken.
bool unblock(Tcb* t) {
    list_remove(&t->event_item);
    // While the scheduler is suspended, the state lists are left alone, because a task may be
    // walking them with interrupts enabled, as xTaskGetHandle does. Only event_item moves, and
    // xTaskResumeAll completes the wake.
    if (suspend_depth == 0) {
        remove_from_state_list(t);
        add_ready(t);
    } else {
        list_push_back(&pending_ready, &t->event_item);
    }
    if (current_tcb && t->priority > current_tcb->priority) {
        // Also remembered here, so that the next tick or xTaskResumeAll makes the switch if the
        // caller does not request it.
        yield_pending = true;
        return true;
    }
    return false;
}

bool unblock_first(List* wait_list) {
    if (!wait_list->head)
        return false;
    return unblock(static_cast<Tcb*>(wait_list->head->owner));
}

void yield_if(bool needed) {
    if (needed && running)
        portYIELD_WITHIN_API();
}

bool priority_inherit(Tcb* holder) {
    if (!holder)
        return false;
    if (holder->priority < current_tcb->priority) {
        set_priority(holder, current_tcb->priority);
        return true;
    }
    // True also if the holder was raised earlier by another waiter. With base 2 raised to 5 and a
    // caller at 4, nothing changes but the answer is true; with a base of 5 it is false.
    return holder->base_priority < current_tcb->priority;
}

bool priority_disinherit(Tcb* holder) {
    configASSERT(holder == current_tcb);
    // Taken and given before any task exists (start-up code): nobody to disinherit.
    if (!holder)
        return false;
    configASSERT(holder->mutexes_held > 0);
    --holder->mutexes_held;
    // The base priority returns only with the last mutex: a task of base 1 raised to 4 that holds
    // two stays at 4 after the first give and drops to 1 after the second.
    if (holder->priority != holder->base_priority && holder->mutexes_held == 0) {
        set_priority(holder, holder->base_priority);
        return true; // a task of the inherited priority is waiting for the mutex
    }
    return false;
}

void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting) {
    if (!holder)
        return;
    // A waiter that gave up no longer counts, but those remaining do: base 2, raised to 6, with 4
    // the highest still waiting, gives 4.
    UBaseType_t target =
        holder->base_priority > highest_waiting ? holder->base_priority : highest_waiting;
    // With several mutexes held it is not known which one caused the inheritance.
    if (holder->priority != target && holder->mutexes_held == 1)
        set_priority(holder, target);
}

void mutex_taken(Tcb* holder) {
    if (holder)
        ++holder->mutexes_held;
}

// Drops a mutex from its holder's count without requiring the holder to be the caller, as
// priority_disinherit does. The holder must not be null.
bool mutex_forgotten(Tcb* holder) {
    configASSERT(holder->mutexes_held > 0);
    --holder->mutexes_held;
    if (holder->mutexes_held == 0 && holder->priority != holder->base_priority) {
        set_priority(holder, holder->base_priority);
        // a lowered caller may now be outranked; another task's drop changes nothing for it
        return holder == current_tcb;
    }
    return false;
}

TickType_t idle_ticks_to_skip() {
    // Only the idle task's own sleep, inside its scheduler suspension, with nothing due to run.
    if (current_tcb != idle_tcb || suspend_depth != 1)
        return 0;
    if (eTaskConfirmSleepModeStatus() == eAbortSleep)
        return 0;
    TickType_t idle = expected_idle_time();
    // One tick less than the idle time, so that the tick on which a task is due still goes through
    // xTaskIncrementTick, which does the waking. With 50 ticks to go, 49 may be skipped.
    return idle == 0 ? 0 : idle - 1;
}

} // namespace kernel

// ---- creation and deletion ------------------------------------------------------------------

TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const configSTACK_DEPTH_TYPE uxStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    StackType_t* const puxStackBuffer,
    StaticTask_t* const pxTaskBuffer) {
    configASSERT(puxStackBuffer != nullptr);
    configASSERT(pxTaskBuffer != nullptr);
    Tcb* t = reinterpret_cast<Tcb*>(pxTaskBuffer);
    // Also leaves both allocation flags at 0, so reclaim frees neither buffer. The caller's memory
    // must stay valid until the task has been reclaimed.
    memset(t, 0, sizeof(*t));
    init_task(t, pxTaskCode, pcName, uxStackDepth, pvParameters, uxPriority, puxStackBuffer);
    add_new_task(t);
    return handle_of(t);
}

BaseType_t xTaskCreate(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const configSTACK_DEPTH_TYPE uxStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    TaskHandle_t* const pxCreatedTask) {
    // The depth counts StackType_t units, not bytes.
    StackType_t* stack = static_cast<StackType_t*>(
        pvPortMalloc(static_cast<size_t>(uxStackDepth) * sizeof(StackType_t)));
    if (!stack)
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    Tcb* t = static_cast<Tcb*>(pvPortMalloc(sizeof(Tcb)));
    if (!t) {
        vPortFree(stack);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    memset(t, 0, sizeof(*t));
    t->dynamic_tcb = 1;
    t->dynamic_stack = 1;
    init_task(t, pxTaskCode, pcName, uxStackDepth, pvParameters, uxPriority, stack);
    // Stored before the task is added, because a task of higher priority can run inside
    // add_new_task and may already use the handle.
    if (pxCreatedTask)
        *pxCreatedTask = handle_of(t);
    add_new_task(t);
    return pdPASS;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    Tcb* t = resolve(xTaskToDelete);
    // a mutex would keep pointing at the freed control block, and its next give or take would
    // write into it
    configASSERT(t->mutexes_held == 0);
    bool self = false;
    taskENTER_CRITICAL();
    remove_from_state_list(t);
    list_remove(&t->event_item);
    // A task cannot free the stack it is running on, so it queues itself for the idle task, which
    // must therefore get processor time for the memory to come back.
    if (t == current_tcb && running) {
        self = true;
        list_push_back(&termination_list, &t->state_item);
    } else {
        --task_count;
        // Before the start, deleting the current task just selects the next candidate, or null if
        // none is left.
        if (t == current_tcb)
            current_tcb = highest_ready();
    }
    taskEXIT_CRITICAL();
    if (self) {
        configASSERT(suspend_depth == 0);
        portYIELD_WITHIN_API();
        configASSERT(0); // a deleted task never runs again
    }
    // Another task is off all lists by now and not executing, so its memory is released at once,
    // outside the critical section.
    reclaim(t);
}

// ---- delays, priorities, suspension ----------------------------------------------------------

void vTaskDelay(const TickType_t xTicksToDelay) {
    if (xTicksToDelay == 0) {
        taskYIELD();
        return;
    }
    taskENTER_CRITICAL();
    // A delay of portMAX_DELAY has no end time; vTaskResume does not end it, as the task is not
    // marked suspended, but xTaskAbortDelay does.
    block_current(nullptr, xTicksToDelay);
    taskEXIT_CRITICAL();
}

// Counts from the previous wake time and not from now, so the period does not drift with the
// task's own run time. The stored time advances even when the wake is already past, so missed
// periods are made up one by one.
BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement) {
    configASSERT(pxPreviousWakeTime != nullptr);
    configASSERT(xTimeIncrement > 0);
    configASSERT(suspend_depth == 0);
    bool delay;
    taskENTER_CRITICAL();
    const TickType_t now = tick32;
    const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    // With a previous wake at 0xFFFFFFF0 and an increment of 0x20, the wake time wraps to 0x10. At
    // tick 0x05 that lies 11 ticks ahead; at 0x15 it has passed and there is no delay.
    if (now < *pxPreviousWakeTime) {
        // the tick wrapped since the previous wake: only a wake time that wrapped too and lies
        // ahead of now is in the future
        delay = wake < *pxPreviousWakeTime && wake > now;
    } else {
        // The tick has not wrapped here, so a wake time that did wrap is surely ahead. Unsigned
        // subtraction then gives the right distance: from 0xFFFFFFF8 to 0x10 is 24 ticks.
        delay = wake < *pxPreviousWakeTime || wake > now;
    }
    *pxPreviousWakeTime = wake;
    if (delay)
        block_current(nullptr, wake - now);
    taskEXIT_CRITICAL();
    if (!delay)
        taskYIELD();
    return delay ? pdTRUE : pdFALSE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    Tcb* t = resolve(xTask);
    bool yield = false;
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    List* l = t->state_item.list;
    // Endless waits are on suspended_list as well and can be aborted; a task stopped by
    // vTaskSuspend cannot.
    if (l == &delayed_list || (l == &suspended_list && !t->suspended)) {
        // Set only for a task on a wait list, whose retry loop is ended by xTaskCheckForTimeOut
        // reading the flag. After a plain delay the flag would linger and cut short a later wait.
        if (t->event_item.list && t->event_item.list != &pending_ready)
            t->delay_aborted = 1;
        // The task stops waiting here, so a later notification must not try to unblock it.
        for (auto& s : t->notify_state) {
            if (s == kNotifyWaiting)
                s = kNotifyNone;
        }
        yield = unblock(t);
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
    return result;
}

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    Tcb* t = resolve(xTask);
    taskENTER_CRITICAL();
    // The effective priority, including an inherited one; uxTaskBasePriorityGet gives the assigned
    // one.
    UBaseType_t p = t->priority;
    taskEXIT_CRITICAL();
    return p;
}

UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Tcb* t = resolve(xTask);
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    UBaseType_t p = t->priority;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return p;
}

UBaseType_t uxTaskBasePriorityGet(const TaskHandle_t xTask) {
    Tcb* t = resolve(xTask);
    taskENTER_CRITICAL();
    UBaseType_t p = t->base_priority;
    taskEXIT_CRITICAL();
    return p;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    bool yield = false;
    taskENTER_CRITICAL();
    Tcb* t = resolve(xTask);
    if (t->base_priority != uxNewPriority) {
        if (uxNewPriority > t->base_priority) {
            if (t != current_tcb && uxNewPriority > current_tcb->priority)
                yield = true;
        } else if (t == current_tcb) {
            yield = true; // another task may now outrank the caller
        }
        // While inheriting, the effective priority only rises.
        if (t->base_priority == t->priority || uxNewPriority > t->priority) {
            // A task of base 2 that has inherited 6 stays at 6 when set to 4 and gets the 4 on
            // disinheriting; set to 7, it rises at once.
            set_priority(t, uxNewPriority);
        }
        // Written last, because the test above compares the old base with the effective priority
        // to detect inheritance.
        t->base_priority = uxNewPriority;
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    bool self;
    taskENTER_CRITICAL();
    Tcb* t = resolve(xTaskToSuspend);
    remove_from_state_list(t);
    // Suspension ends a wait in progress: the task leaves its wait list and its wake time is lost.
    list_remove(&t->event_item);
    list_push_back(&suspended_list, &t->state_item);
    t->suspended = 1;
    // Without this, a notification would unblock the suspended task. One that arrives now is still
    // recorded, but does not wake it.
    for (auto& s : t->notify_state) {
        if (s == kNotifyWaiting)
            s = kNotifyNone;
    }
    self = t == current_tcb;
    if (self && !running)
        current_tcb = highest_ready();
    taskEXIT_CRITICAL();
    // The caller is already off the ready lists, so it must switch away now, which a suspended
    // scheduler would prevent.
    if (self && running) {
        configASSERT(suspend_depth == 0);
        portYIELD_WITHIN_API();
    }
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    configASSERT(xTaskToResume != nullptr);
    Tcb* t = resolve(xTaskToResume);
    bool yield = false;
    taskENTER_CRITICAL();
    // Tasks that are merely blocked for ever share the list, so the flag is needed to leave them
    // alone. Several suspensions are undone by one resume.
    if (t != current_tcb && t->suspended && t->state_item.list == &suspended_list) {
        t->suspended = 0;
        remove_from_state_list(t);
        add_ready(t);
        if (t->priority > current_tcb->priority)
            yield = true;
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(xTaskToResume != nullptr);
    Tcb* t = resolve(xTaskToResume);
    BaseType_t yield = pdFALSE;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    // Goes through unblock, so it also works while the scheduler is suspended: the task then waits
    // on pending_ready, and clearing the flag makes a second resume do nothing.
    if (t->suspended && t->state_item.list == &suspended_list && !t->event_item.list) {
        t->suspended = 0;
        if (unblock(t))
            yield = pdTRUE;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return yield;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    Tcb* t = tcb_of(xTask);
    if (t == current_tcb && running)
        return eRunning;
    taskENTER_CRITICAL();
    eTaskState s;
    const List* l = t->state_item.list;
    // Tested first, because a task woken during a scheduler suspension still sits on its old state
    // list and would look blocked.
    if (t->event_item.list == &pending_ready)
        s = eReady;
    else if (l && is_ready_list(l))
        s = eReady;
    else if (l == &delayed_list)
        s = eBlocked;
    else if (l == &suspended_list)
        s = t->suspended ? eSuspended : eBlocked;
    else if (t == current_tcb)
        s = eRunning;
    else
        s = eDeleted;
    taskEXIT_CRITICAL();
    return s;
}

// ---- scheduler -------------------------------------------------------------------------------

void vTaskStartScheduler(void) {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    // The idle task must exist before the first selection: it never blocks, so highest_ready
    // always has a task to return.
    TaskHandle_t idle = xTaskCreateStatic(
        idle_task, configIDLE_TASK_NAME, depth, nullptr, tskIDLE_PRIORITY, stack, tcb);
    configASSERT(idle != nullptr);
    idle_tcb = tcb_of(idle);
    configASSERT(xTimerCreateTimerTask() == pdPASS);

    // Nothing may interrupt until the first task runs (the port unmasks there).
    portDISABLE_INTERRUPTS();
    current_tcb = highest_ready();
    running = true;
    vela_port_start_first_task();
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    running = false;
    vela_port_end_scheduler();
}

void vTaskSuspendAll(void) {
    // A plain increment is enough. No switch happens while the depth is above 0, so a task
    // preempted in the middle finds the same value when it continues.
    suspend_depth = suspend_depth + 1;
    // Keeps the compiler from moving the protected accesses ahead of the increment.
    portMEMORY_BARRIER();
}

BaseType_t xTaskResumeAll(void) {
    BaseType_t yielded = pdFALSE;
    taskENTER_CRITICAL();
    configASSERT(suspend_depth > 0);
    suspend_depth = suspend_depth - 1;
    // Only the outermost resume does the catching up; inner ones just lower the depth.
    if (suspend_depth == 0 && task_count > 0) {
        while (pending_ready.head) {
            Tcb* t = static_cast<Tcb*>(pending_ready.head->owner);
            // The event item leaves pending_ready first; then the task moves from the state list
            // it was still on to its ready list.
            list_remove(&t->event_item);
            remove_from_state_list(t);
            add_ready(t);
            if (current_tcb && t->priority > current_tcb->priority)
                yield_pending = true;
        }
        TickType_t n = pended_ticks;
        pended_ticks = 0;
        // The depth is already 0, so each call now counts a real tick and wakes the tasks due at
        // it. Three held-back ticks mean three calls, and no wake time is passed over.
        while (n--) {
            if (xTaskIncrementTick())
                yield_pending = true;
        }
        if (yield_pending && running) {
            yielded = pdTRUE;
            // Requested inside the critical section and taken when it is left.
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!running)
        return taskSCHEDULER_NOT_STARTED;
    return suspend_depth ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

// Advances time by one tick and returns pdTRUE if a switch is wanted. The caller makes the switch,
// and must keep interrupts off the lists meanwhile.
BaseType_t xTaskIncrementTick(void) {
    if (!running)
        return pdFALSE;
    if (suspend_depth != 0) {
        pended_ticks = pended_ticks + 1;
        return pdFALSE;
    }
    bool switch_needed = false;
    ++tick64;
    tick32 = static_cast<TickType_t>(tick64);
    // The list is sorted by wake tick, so the loop can stop at the first task that is not due.
    while (delayed_list.head && delayed_list.head->value <= tick64) {
        Tcb* t = static_cast<Tcb*>(delayed_list.head->owner);
        list_remove(&t->state_item);
        // A wait that timed out also leaves its wait list, so a later event does not go to a task
        // that has stopped waiting.
        list_remove(&t->event_item);
        add_ready(t);
        if (t->priority > current_tcb->priority)
            switch_needed = true;
    }
    // time slice: equal priorities take turns at every tick
    if (ready_lists[current_tcb->priority].count > 1)
        switch_needed = true;
    if (yield_pending)
        switch_needed = true;
    return switch_needed ? pdTRUE : pdFALSE;
}

void vTaskSwitchContext(void) {
    // Only notes the wish; xTaskResumeAll asks again when the suspension ends.
    if (suspend_depth != 0) {
        yield_pending = true;
        return;
    }
    yield_pending = false;
    Tcb* from = current_tcb;
    // Rotates only a task that is still ready, since one that blocked is on another list. With at
    // least two entries the list never empties here, so the ready bitmap needs no update.
    if (from && from->state_item.list == &ready_lists[from->priority] &&
        ready_lists[from->priority].count > 1) {
        // round robin: the outgoing task goes behind its equals
        list_remove(&from->state_item);
        list_push_back(&ready_lists[from->priority], &from->state_item);
    }
    Tcb* next = highest_ready();
    configASSERT(next != nullptr);
    current_tcb = next;
    traceTASK_SWITCHED_IN();
}

void vTaskStepTick(TickType_t xTicksToJump) {
    // Ticks that passed while the tick interrupt was suppressed: none of them may have been due
    // to wake a task.
    configASSERT(xTicksToJump < expected_idle_time() || expected_idle_time() == portMAX_DELAY);
    tick64 += xTicksToJump;
    tick32 = static_cast<TickType_t>(tick64);
}

eSleepModeStatus eTaskConfirmSleepModeStatus(void) {
    // called with interrupts masked: no critical section here
    if (pending_ready.count || yield_pending || pended_ticks)
        return eAbortSleep;
    // All tasks but the calling idle task are on suspended_list, so no wake time limits the sleep.
    if (suspended_list.count == task_count - 1)
        return eNoTasksWaitingTimeout;
    return eStandardSleep;
}

// ---- information -----------------------------------------------------------------------------

TickType_t xTaskGetTickCount(void) {
    return tick32;
}
// Not checked against the ceiling, as no FromISR read of one word is: nothing is masked or
// changed, and the crash path and the tamper handler (priority 0) stamp their lines with it.
TickType_t xTaskGetTickCountFromISR(void) {
    return tick32;
}
UBaseType_t uxTaskGetNumberOfTasks(void) {
    return task_count;
}
char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    return resolve(xTaskToQuery)->name;
}
TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return handle_of(current_tcb);
}
TaskHandle_t xTaskGetHandle(const char* pcNameToQuery) {
    configASSERT(pcNameToQuery != nullptr);
    configASSERT(strlen(pcNameToQuery) < configMAX_TASK_NAME_LEN);
    Tcb* found = nullptr;
    // Keeps the first match, so of several tasks with one name the search order decides.
    auto search = [&](const List& l) {
        for (const ListItem* i = l.head; i && !found; i = i->next) {
            Tcb* t = static_cast<Tcb*>(i->owner);
            if (strcmp(t->name, pcNameToQuery) == 0)
                found = t;
        }
    };
    // a task woken while the scheduler is suspended is still in its old state list, and a
    // deleted one stays findable until the idle task reclaims it
    vTaskSuspendAll();
    // The lists hold still without masking interrupts, because ticks and wakes are held back
    // during the suspension. The p-- in the condition lets the unsigned index reach 0 without
    // wrapping into the loop body.
    for (UBaseType_t p = configMAX_PRIORITIES; p-- > 0 && !found;)
        search(ready_lists[p]);
    if (!found)
        search(delayed_list);
    if (!found)
        search(suspended_list);
    if (!found)
        search(termination_list);
    (void)xTaskResumeAll();
    return handle_of(found);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    configASSERT(idle_tcb != nullptr);
    return handle_of(idle_tcb);
}
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    return vela_port_stack_unused_words(resolve(xTask));
}
configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask) {
    return static_cast<configSTACK_DEPTH_TYPE>(uxTaskGetStackHighWaterMark(xTask));
}
uint8_t* pxTaskGetStackStart(TaskHandle_t xTask) {
    return reinterpret_cast<uint8_t*>(resolve(xTask)->stack);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    resolve(xTaskToSet)->tls[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    return resolve(xTaskToQuery)->tls[xIndex];
}

// ---- time-outs -------------------------------------------------------------------------------

void vTaskInternalSetTimeOutState(TimeOut_t* const pxTimeOut) {
    // Splits the 64-bit tick into two fields, which tick_of joins again. Call it inside a critical
    // section, as tick64 takes two loads.
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(tick64 >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(tick64);
}

void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut) {
    configASSERT(pxTimeOut != nullptr);
    taskENTER_CRITICAL();
    vTaskInternalSetTimeOutState(pxTimeOut);
    taskEXIT_CRITICAL();
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr && pxTicksToWait != nullptr);
    BaseType_t expired;
    taskENTER_CRITICAL();
    // Checked before the endless case, so that an abort also ends a wait without a limit. The flag
    // is used up here and affects one wait only.
    if (current_tcb->delay_aborted) {
        current_tcb->delay_aborted = 0;
        expired = pdTRUE;
    } else if (*pxTicksToWait == portMAX_DELAY) {
        expired = pdFALSE;
    } else {
        uint64_t elapsed = tick64 - tick_of(pxTimeOut);
        // With a start at 1000 and 100 ticks to wait, a check at 1030 leaves 70 and moves the
        // start to 1030, so the 30 are not counted twice; a check at 1100 then finds 70 elapsed
        // and reports expiry.
        if (elapsed < *pxTicksToWait) {
            *pxTicksToWait -= static_cast<TickType_t>(elapsed);
            vTaskInternalSetTimeOutState(pxTimeOut);
            expired = pdFALSE;
        } else {
            *pxTicksToWait = 0;
            expired = pdTRUE;
        }
    }
    taskEXIT_CRITICAL();
    return expired;
}

// ---- notifications ---------------------------------------------------------------------------

namespace {

// Applies the action; true when the task was waiting on this index and must be woken.
bool apply_notify(
    Tcb* t,
    UBaseType_t index,
    uint32_t value,
    eNotifyAction action,
    uint32_t* previous,
    BaseType_t* result) {
    if (previous)
        *previous = t->notify_value[index];
    // The old state is needed twice below: to detect a value not yet consumed, and to tell whether
    // the task was waiting.
    uint8_t before = t->notify_state[index];
    t->notify_state[index] = kNotifyReceived;
    *result = pdPASS;
    switch (action) {
    case eSetBits:
        t->notify_value[index] |= value;
        break;
    case eIncrement:
        ++t->notify_value[index];
        break;
    case eSetValueWithOverwrite:
        t->notify_value[index] = value;
        break;
    // Fails if an earlier notification is still unread, and then leaves its value untouched.
    case eSetValueWithoutOverwrite:
        if (before != kNotifyReceived)
            t->notify_value[index] = value;
        else
            *result = pdFAIL;
        break;
    case eNoAction:
        break;
    default:
        configASSERT(0);
        break;
    }
    return before == kNotifyWaiting;
}

} // namespace

BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue) {
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(xTaskToNotify != nullptr);
    Tcb* t = resolve(xTaskToNotify);
    BaseType_t result;
    bool yield = false;
    taskENTER_CRITICAL();
    // State change and wake share one critical section, so the waiter cannot time out between them
    // and be unblocked a second time.
    if (apply_notify(t, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result)) {
        yield = unblock(t);
    }
    taskEXIT_CRITICAL();
    yield_if(yield);
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(xTaskToNotify != nullptr);
    Tcb* t = resolve(xTaskToNotify);
    BaseType_t result;
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    if (apply_notify(t, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &result)) {
        woken(pxHigherPriorityTaskWoken, unblock(t));
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return result;
}

void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    BaseType_t* pxHigherPriorityTaskWoken) {
    (void)xTaskGenericNotifyFromISR(
        xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    const UBaseType_t i = uxIndexToWaitOn;
    taskENTER_CRITICAL();
    Tcb* t = current_tcb;
    // A notification that is already pending is taken without blocking, and in that case the entry
    // bits are not cleared.
    if (t->notify_state[i] != kNotifyReceived) {
        t->notify_value[i] &= ~ulBitsToClearOnEntry;
        t->notify_state[i] = kNotifyWaiting;
        if (xTicksToWait > 0)
            block_current(nullptr, xTicksToWait);
    }
    // The switch happens at this exit. The code below runs once the task is notified, times out or
    // is aborted, or at once if it did not block.
    taskEXIT_CRITICAL();

    BaseType_t received;
    taskENTER_CRITICAL();
    // Copied before the exit bits are cleared, so the caller sees them. It is filled in after a
    // time-out too.
    if (pulNotificationValue)
        *pulNotificationValue = t->notify_value[i];
    // The state and not the value tells whether a notification came, since a notification may
    // leave the value unchanged.
    if (t->notify_state[i] != kNotifyReceived) {
        received = pdFALSE;
    } else {
        t->notify_value[i] &= ~ulBitsToClearOnExit;
        received = pdTRUE;
    }
    t->notify_state[i] = kNotifyNone;
    taskEXIT_CRITICAL();
    return received;
}

uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    const UBaseType_t i = uxIndexToWaitOn;
    taskENTER_CRITICAL();
    Tcb* t = current_tcb;
    // Tests the value and not the state, so the value works as a counting semaphore and earlier
    // gives are not lost.
    if (t->notify_value[i] == 0) {
        t->notify_state[i] = kNotifyWaiting;
        if (xTicksToWait > 0)
            block_current(nullptr, xTicksToWait);
    }
    taskEXIT_CRITICAL();

    taskENTER_CRITICAL();
    // The value before the take, or 0 after a time-out. A count of 3 returns 3 and leaves 2, or
    // leaves 0 if xClearCountOnExit is set.
    uint32_t value = t->notify_value[i];
    if (value != 0)
        t->notify_value[i] = xClearCountOnExit ? 0 : value - 1;
    t->notify_state[i] = kNotifyNone;
    taskEXIT_CRITICAL();
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = resolve(xTask);
    BaseType_t was;
    taskENTER_CRITICAL();
    // Only a pending notification is withdrawn; a waiting state stays as it is, and the value is
    // not touched.
    was = t->notify_state[uxIndexToClear] == kNotifyReceived ? pdTRUE : pdFALSE;
    if (was)
        t->notify_state[uxIndexToClear] = kNotifyNone;
    taskEXIT_CRITICAL();
    return was;
}

uint32_t ulTaskGenericNotifyValueClear(
    TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = resolve(xTask);
    taskENTER_CRITICAL();
    // Returns the value from before the clearing: 0b1101 with mask 0b0100 returns 0b1101 and
    // leaves 0b1001. The notification state is unchanged.
    uint32_t before = t->notify_value[uxIndexToClear];
    t->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

// ---- the task body of every context -----------------------------------------------------------

extern "C" void vela_port_task_entry(void* tcb) {
    Tcb* t = static_cast<Tcb*>(tcb);
    // The first task starts with interrupts still masked by vTaskStartScheduler.
    portENABLE_INTERRUPTS();
    t->entry(t->parameter);
    configASSERT(0); // a task function must not return
    for (;;) {
    }
}
