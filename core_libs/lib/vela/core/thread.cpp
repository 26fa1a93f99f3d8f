// Threads and the reaper. See thread.h for the contract.
#include "thread_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/message_queue.h>

#include <vela_hal_memory.h>
#include <vela_hal_mpu.h>
#include <vela_reg.h>

#include <stdlib.h>
#include <string.h>

// Runs each thread as a statically allocated kernel task whose control block is the start of the
// VelaThread itself. vela_thread_start creates the task, vela_thread_body records the object in
// the task's local storage, runs the callback and queues the finished thread, and
// vela_thread_scrub deletes the task and reports Stopped. vela_thread_init must create that queue
// before a thread can finish. The state byte ties the parts together: setters demand Stopped, and
// join polls for it. Thread flags are separate and live in a kernel notification value of the
// task.
#define TAG "VelaThread"

// Finished threads waiting for the reaper to delete their kernel task.
static VelaMessageQueue* vela_thread_scrub_message_queue = NULL;

static inline bool in_interrupt(void) {
    // IPSR holds the number of the active exception and reads 0 in thread mode.
    return __get_IPSR() != 0;
}

static inline bool scheduler_started(void) {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

static inline TaskHandle_t task_of(VelaThreadId id) {
    return static_cast<TaskHandle_t>(id);
}

// The new state is stored before the callback runs, and the callback runs on whichever task made
// the change: the starter for Starting, the thread itself for Running and Stopping, the reaper for
// Stopped. Nothing may touch the thread after the callback, which may free it on Stopped.
static void vela_thread_set_state(VelaThread* thread, VelaThreadState state) {
    thread->state = (uint8_t)state;
    if (thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

static char* copy_text(const char* text) {
    // The copy lets the caller's text go away; strdup must not be given NULL, so a null text stays
    // NULL.
    return text ? strdup(text) : NULL;
}

static void vela_thread_init_object(VelaThread* thread) {
    thread->output.buffer = vela_string_alloc();
    thread->input.unread_buffer = vela_string_alloc();

    if (!scheduler_started()) {
        thread->appid = strdup("driver");
    } else {
        // A new thread inherits its creator's application id; a creator without a VelaThread, or
        // with a null id, gives "unknown".
        VelaThread* parent = vela_thread_get_current();
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    }

    thread->priority = VelaThreadPriorityNormal;

    switch (vela_hal_memory_get_heap_track_mode()) {
    case VelaHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    // In tree mode tracking passes from creator to created, so enabling it on one thread covers
    // the threads it allocates from then on. Without a creating thread it is off.
    case VelaHalMemoryHeapTrackModeTree: {
        VelaThread* parent =
            scheduler_started() && !in_interrupt() ? vela_thread_get_current() : NULL;
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    }
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

VelaThread* vela_thread_alloc(void) {
    VelaThread* thread = static_cast<VelaThread*>(malloc(sizeof(VelaThread)));
    vela_thread_init_object(thread);
    return thread;
}

VelaThread* vela_thread_alloc_ex(
    const char* name, uint32_t stack_size, VelaThreadCallback callback, void* context) {
    VelaThread* thread = vela_thread_alloc();
    vela_thread_set_name(thread, name);
    vela_thread_set_stack_size(thread, stack_size);
    vela_thread_set_callback(thread, callback);
    vela_thread_set_context(thread, context);
    return thread;
}

VelaThread* vela_thread_alloc_service(
    const char* name, uint32_t stack_size, VelaThreadCallback callback, void* context) {
    VelaThread* thread = static_cast<VelaThread*>(memmgr_alloc_from_pool(sizeof(VelaThread)));
    // The pool is not the heap: it promises memory, not zeros.
    memset(thread, 0, sizeof(VelaThread));
    vela_thread_init_object(thread);
    thread->is_service = true;
    // The stack is assigned directly because vela_thread_set_stack_size refuses service threads:
    // it would hand pool memory to free().
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    memset(thread->stack_buffer, 0, stack_size);
    thread->stack_size = stack_size;
    vela_thread_set_name(thread, name);
    vela_thread_set_callback(thread, callback);
    vela_thread_set_context(thread, context);
    return thread;
}

void vela_thread_free(VelaThread* thread) {
    vela_check(thread);
    vela_check(thread->state == VelaThreadStateStopped);
    // A service thread's object and stack come from the pool, not the heap, so free() must not see
    // them.
    vela_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vela_string_free(thread->output.buffer);
    vela_string_free(thread->input.unread_buffer);
    free(thread);
}

// Name, stack and the other settings are in use once the thread is started, so the setters that
// call this refuse to change them in any state but Stopped.
static void check_configurable(VelaThread* thread) {
    vela_check(thread);
    vela_check(thread->state == VelaThreadStateStopped);
}

void vela_thread_set_name(VelaThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void vela_thread_set_appid(VelaThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void vela_thread_set_stack_size(VelaThread* thread, size_t stack_size) {
    check_configurable(thread);
    vela_check(stack_size != 0);
    vela_check(stack_size <= VELA_THREAD_STACK_SIZE_MAX);
    // vela_thread_start passes the size in stack words, so a remainder would be lost: with 4-byte
    // words, 1024 bytes become 256 words.
    vela_check(stack_size % sizeof(StackType_t) == 0);
    vela_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vela_thread_set_callback(VelaThread* thread, VelaThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void vela_thread_set_context(VelaThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void vela_thread_set_priority(VelaThread* thread, VelaThreadPriority priority) {
    check_configurable(thread);
    // The unsigned cast also rejects negative values: -1 becomes 0xFFFFFFFF, far above 31.
    vela_check((uint32_t)priority <= VelaThreadPriorityIsr);
    thread->priority = (uint8_t)priority;
}

void vela_thread_set_state_callback(VelaThread* thread, VelaThreadStateCallback callback) {
    vela_assert(thread);
    vela_assert(callback);
    vela_check(thread->state == VelaThreadStateStopped);
    thread->state_callback = callback;
}

void vela_thread_set_state_context(VelaThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void vela_thread_set_signal_callback(
    VelaThread* thread, VelaThreadSignalCallback callback, void* context) {
    vela_check(thread);
    vela_check(thread->state == VelaThreadStateStopped || vela_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VelaThreadSignalCallback vela_thread_get_signal_callback(const VelaThread* thread) {
    vela_check(thread);
    return thread->signal_callback;
}

// Reached only if a finished thread is resumed after suspending itself.
[[noreturn]] static void vela_thread_catch(void) {
    vela_crash("You are doing it wrong");
}

static void vela_thread_flush_output(VelaThread* thread) {
    size_t size = vela_string_size(thread->output.buffer);
    if (size == 0)
        return;
    const char* text = vela_string_get_cstr(thread->output.buffer);
    if (thread->output.write_callback) {
        thread->output.write_callback(text, size, thread->output.context);
    } else {
        vela_log_tx(reinterpret_cast<const uint8_t*>(text), size);
    }
    // Emptied only after the write, as text points into this buffer.
    vela_string_reset(thread->output.buffer);
}

static void vela_thread_body(void* context) {
    VelaThread* thread = static_cast<VelaThread*>(context);
    vela_check(thread);
    // The slot must still be empty, which shows that no other thread object has claimed this task.
    vela_check(pvTaskGetThreadLocalStoragePointer(NULL, VELA_THREAD_TLS_INDEX) == NULL);
    vTaskSetThreadLocalStoragePointer(NULL, VELA_THREAD_TLS_INDEX, thread);

    vela_check(thread->state == VelaThreadStateStarting);
    vela_thread_set_state(thread, VelaThreadStateRunning);

    // Tracing starts after the Running callback and ends before the Stopping one, so the balance
    // covers the entry callback and not what the state callbacks allocate.
    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(vela_thread_get_id(thread));
    }

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) {
        vela_crash("Service threads MUST NOT return");
    }

    if (thread->heap_trace_enabled) {
        // Give helpers the thread started a moment to hand back what they hold for it.
        vela_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory(vela_thread_get_id(thread));
        vela_log_print_format(
            thread->heap_size ? VelaLogLevelError : VelaLogLevelInfo,
            TAG,
            "%s allocation balance: %zu",
            thread->name ? thread->name : "Thread",
            thread->heap_size);
        memmgr_heap_disable_thread_trace(vela_thread_get_id(thread));
    }

    vela_check(thread->state == VelaThreadStateRunning);
    // Sends out what is still buffered while the thread can still do it; the reaper does not look
    // at the buffer.
    vela_thread_flush_output(thread);
    vela_thread_set_state(thread, VelaThreadStateStopping);

    // The queue carries the pointer itself, hence &thread. From here on the reaper may delete this
    // task and the state callback may free the object at any moment, so the thread must not be
    // touched again. If the queue is full, the put waits for the reaper.
    vela_message_queue_put(vela_thread_scrub_message_queue, &thread, VelaWaitForever);
    vTaskSuspend(NULL);
    vela_thread_catch();
}

void vela_thread_start(VelaThread* thread) {
    vela_check(thread);
    vela_check(thread->callback);
    vela_check(thread->state == VelaThreadStateStopped);
    vela_check(thread->stack_size);

    // Set before the task exists: a new task of higher priority can run at once, and
    // vela_thread_body checks for Starting.
    vela_thread_set_state(thread, VelaThreadStateStarting);

    TaskHandle_t task = xTaskCreateStatic(
        vela_thread_body,
        thread->name ? thread->name : "",
        thread->stack_size / sizeof(StackType_t),
        thread,
        thread->priority,
        thread->stack_buffer,
        &thread->container);
    // Confirms that the task handle and the object share one address, on which task_of and
    // vela_thread_get_id rely. Only pointers are compared, since the thread may already have run
    // by now.
    vela_check((void*)task == (void*)thread);
}

bool vela_thread_join(VelaThread* thread) {
    vela_check(thread);
    vela_check(!thread->is_service);
    // A thread waiting for itself could never reach Stopped. One that was never started is already
    // Stopped, so join returns at once.
    vela_check(vela_thread_get_current() != thread);
    while (thread->state != VelaThreadStateStopped) {
        // The delay blocks the caller, which lets the finishing thread and the reaper run even at
        // lower priority.
        vela_delay_tick(2);
    }
    return true;
}

int32_t vela_thread_get_return_code(VelaThread* thread) {
    vela_check(thread);
    vela_check(thread->state == VelaThreadStateStopped);
    return thread->ret;
}

VelaThreadState vela_thread_get_state(VelaThread* thread) {
    vela_check(thread);
    return (VelaThreadState)thread->state;
}

VelaThreadId vela_thread_get_id(VelaThread* thread) {
    vela_check(thread);
    return thread;
}

// The VelaThread behind an id, or NULL for a task that has none. A VelaThread that is stopped
// (never started, or reaped) has no live kernel task, and the kernel asserts when asked for its
// task-local slot: its own fields answer instead. Live tasks are the kernel's to resolve; tasks
// not started here (idle, timers, raw tasks) are always live.
static VelaThread* thread_of(VelaThreadId thread_id) {
    const eTaskState state = eTaskGetState(task_of(thread_id));
    if (state == eDeleted || state == eInvalid)
        return static_cast<VelaThread*>(thread_id);
    return static_cast<VelaThread*>(
        pvTaskGetThreadLocalStoragePointer(task_of(thread_id), VELA_THREAD_TLS_INDEX));
}

const char* vela_thread_get_name(VelaThreadId thread_id) {
    if (!thread_id)
        return NULL;
    VelaThread* thread = thread_of(thread_id);
    // The result is the thread's own string, not a copy: it lasts until the name is set again or
    // the thread is freed, and is NULL for an unnamed thread.
    return thread ? thread->name : pcTaskGetName(task_of(thread_id));
}

VelaThread* vela_thread_get_current(void) {
    if (!scheduler_started())
        return NULL;
    // A NULL task means the current one; in an interrupt that is the task it interrupted.
    return static_cast<VelaThread*>(
        pvTaskGetThreadLocalStoragePointer(NULL, VELA_THREAD_TLS_INDEX));
}

VelaThreadId vela_thread_get_current_id(void) {
    if (!scheduler_started())
        return NULL;
    return xTaskGetCurrentTaskHandle();
}

const char* vela_thread_get_appid(VelaThreadId thread_id) {
    if (in_interrupt() || !thread_id)
        return "system";
    VelaThread* thread = thread_of(thread_id);
    if (!thread)
        return "system";
    return thread->appid;
}

void vela_thread_set_current_priority(VelaThreadPriority priority) {
    vela_check((uint32_t)priority <= VelaThreadPriorityIsr);
    // Changes the live kernel task only; thread->priority stays as configured and applies again at
    // the next start.
    vTaskPrioritySet(NULL, priority);
}

VelaThreadPriority vela_thread_get_current_priority(void) {
    return (VelaThreadPriority)uxTaskPriorityGet(NULL);
}

void vela_thread_yield(void) {
    vela_check(!in_interrupt());
    taskYIELD();
}

uint32_t vela_thread_flags_set(VelaThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & VelaFlagError))
        return (uint32_t)VelaStatusErrorParameter;
    TaskHandle_t task = task_of(thread_id);
    uint32_t result = 0;
    if (in_interrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, VELA_THREAD_FLAGS_INDEX, flags, eSetBits, &woken);
        // Setting the bits does not return the new value, so a second call with eNoAction reads
        // it. A waiter that ran in between may already have cleared its flags, and the result then
        // lacks them.
        xTaskNotifyAndQueryIndexedFromISR(
            task, VELA_THREAD_FLAGS_INDEX, 0, eNoAction, &result, NULL);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, VELA_THREAD_FLAGS_INDEX, flags, eSetBits);
        xTaskNotifyAndQueryIndexed(task, VELA_THREAD_FLAGS_INDEX, 0, eNoAction, &result);
    }
    return result;
}

// Gathers flags over several wake-ups, since each successful wait clears the requested bits unless
// VelaFlagNoClear is given. Waiting for all of 0x3, a first wake with 0x1 makes collected 0x1, and
// a later one with 0x2 makes (0x1 & 0x3) | 0x2 = 0x3, which ends the wait.
uint32_t vela_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (in_interrupt())
        return (uint32_t)VelaStatusErrorISR;
    if (flags & VelaFlagError)
        return (uint32_t)VelaStatusErrorParameter;

    const uint32_t clear = (options & VelaFlagNoClear) ? 0 : flags;
    const uint32_t start = xTaskGetTickCount();
    uint32_t wait = timeout;
    uint32_t collected = 0;

    for (;;) {
        uint32_t value = 0;
        if (xTaskNotifyWaitIndexed(VELA_THREAD_FLAGS_INDEX, 0, clear, &value, wait) != pdTRUE) {
            return timeout ? VelaFlagErrorTimeout : VelaFlagErrorResource;
        }
        // value holds every bit set at that moment, so the result may include flags that were not
        // asked for; such bits are dropped from earlier rounds.
        collected = (collected & flags) | value;
        const bool done =
            (options & VelaFlagWaitAll) ? (collected & flags) == flags : (collected & flags) != 0;
        if (done)
            return collected;
        // A notification arrived but did not satisfy the request, and a timeout of 0 allows no
        // second round.
        if (timeout == 0)
            return VelaFlagErrorResource;
        if (timeout != VelaWaitForever) {
            // Each round waits only for what is left: timeout 100 with 30 ticks gone leaves 70.
            // The unsigned subtraction survives a tick wrap: from 0xFFFFFFF0 to 0x10 is 0x20
            // ticks. Once the time is used up, a wait of 0 makes one last poll.
            const uint32_t elapsed = xTaskGetTickCount() - start;
            wait = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

void vela_thread_init(void) {
    // Room for 8 finished threads; a ninth blocks in vela_thread_body until the reaper takes one.
    vela_thread_scrub_message_queue = vela_message_queue_alloc(8, sizeof(VelaThread*));
}

void vela_thread_scrub(void) {
    for (;;) {
        VelaThread* thread = NULL;
        vela_check(
            vela_message_queue_get(vela_thread_scrub_message_queue, &thread, VelaWaitForever) ==
            VelaStatusOk);
        // The slot is checked and cleared just before the deletion: the kernel reclaims the
        // control block as it deletes, and the finished task changes nothing meanwhile.
        vela_check(
            pvTaskGetThreadLocalStoragePointer(task_of(thread), VELA_THREAD_TLS_INDEX) == thread);
        vTaskSetThreadLocalStoragePointer(task_of(thread), VELA_THREAD_TLS_INDEX, NULL);
        // Deletion comes before Stopped is reported, because a joiner may free or restart the
        // thread as soon as it sees that state, and the control block lies inside the object.
        vTaskDelete(task_of(thread));
        // The state callback may free the thread: it is not touched afterwards.
        vela_thread_set_state(thread, VelaThreadStateStopped);
    }
}

// Kernel hook after every context switch: the incoming task's stack bottom becomes read-only, so
// an overflow ends in a memory-management fault instead of silently corrupting the heap.
extern "C" void vela_kernel_task_switched_in(void) {
    // NULL names the current task, which is already the incoming one when this hook runs.
    vela_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(pxTaskGetStackStart(NULL)));
}
