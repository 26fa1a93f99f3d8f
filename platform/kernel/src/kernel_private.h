/* Kernel internals shared by the task, queue, event group, stream buffer and timer modules and
 * the port. Not for use outside platform/kernel. */
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#include <string.h>

struct QueueDefinition;

namespace kernel {

/* Tick count without wrap: wake-up and expiry times are absolute 64-bit ticks, so no overflow
 * lists are needed; the API's 32-bit tick is its low half. */
typedef uint64_t Tick64;

struct List;

/* Intrusive list link. `value` orders sorted lists (ascending, FIFO among equals). */
struct ListItem {
    ListItem* next;
    ListItem* prev;
    List* list;
    uint64_t value;
    void* owner;
};

struct List {
    ListItem* head;
    ListItem* tail;
    UBaseType_t count;
};

inline void list_init(List* l) {
    l->head = l->tail = nullptr;
    l->count = 0;
}

inline bool list_contains(const List* l, const ListItem* i) {
    return i->list == l;
}

inline void list_remove(ListItem* i) {
    List* l = i->list;
    if (!l)
        return;
    if (i->prev)
        i->prev->next = i->next;
    else
        l->head = i->next;
    if (i->next)
        i->next->prev = i->prev;
    else
        l->tail = i->prev;
    i->next = i->prev = nullptr;
    i->list = nullptr;
    --l->count;
}

inline void list_push_back(List* l, ListItem* i) {
    configASSERT(i->list == nullptr);
    i->list = l;
    i->next = nullptr;
    i->prev = l->tail;
    if (l->tail)
        l->tail->next = i;
    else
        l->head = i;
    l->tail = i;
    ++l->count;
}

/* Ascending by value; after every item of equal value (FIFO among equals). */
inline void list_insert_sorted(List* l, ListItem* i) {
    configASSERT(i->list == nullptr);
    ListItem* after = l->tail;
    while (after && after->value > i->value)
        after = after->prev;
    i->list = l;
    i->prev = after;
    i->next = after ? after->next : l->head;
    if (i->next)
        i->next->prev = i;
    else
        l->tail = i;
    if (after)
        after->next = i;
    else
        l->head = i;
    ++l->count;
}

enum : uint8_t { kNotifyNone = 0, kNotifyWaiting = 1, kNotifyReceived = 2 };

/* The task control block (lives in StaticTask_t or in a heap block). */
struct Tcb {
    ListItem state_item;       /* ready, delayed, suspended or termination list */
    ListItem event_item;       /* wait list of an object, or the pending-ready list */
    UBaseType_t priority;      /* current, possibly inherited */
    UBaseType_t base_priority; /* assigned */
    UBaseType_t mutexes_held;
    StackType_t* stack;
    configSTACK_DEPTH_TYPE stack_depth; /* words */
    TaskFunction_t entry;
    void* parameter;
    void* port_context; /* the port's execution context */
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    /* event group wait of this task */
    uint32_t eg_wait_bits;
    uint32_t eg_result;
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t eg_flags;      /* kEgWaitAll | kEgClearOnExit | kEgSatisfied */
    uint8_t dynamic_tcb;   /* control block from pvPortMalloc */
    uint8_t dynamic_stack; /* stack from pvPortMalloc */
    uint8_t suspended;     /* vTaskSuspend (as opposed to waiting for ever) */
    uint8_t delay_aborted;
    uint8_t magic;
    char name[configMAX_TASK_NAME_LEN];
};

enum : uint8_t { kEgWaitAll = 1, kEgClearOnExit = 2, kEgSatisfied = 4 };
constexpr uint8_t kTcbMagic = 0xA5;

inline Tcb* tcb_of(TaskHandle_t h) {
    return reinterpret_cast<Tcb*>(h);
}
inline TaskHandle_t handle_of(Tcb* t) {
    return reinterpret_cast<TaskHandle_t>(t);
}

/* Wait lists order tasks by priority (highest first), FIFO among equals. */
inline uint64_t event_order(UBaseType_t priority) {
    return configMAX_PRIORITIES - priority;
}

/* The 64-bit tick count, read whole (callable anywhere the kernel's calls are). */
Tick64 tick_now();

/* ---- scheduler internals (tasks.cpp); all of these run inside a critical section ---- */
extern Tcb* volatile current_tcb;
/* The caller blocks on `wait_list` (may be null: notifications) for `ticks` (portMAX_DELAY:
 * forever). The caller yields after leaving the critical section. */
void block_current(List* wait_list, TickType_t ticks);
/* Makes a blocked task ready (from its wait and delay lists); true when it outranks the current
 * task, so that a yield is due. */
bool unblock(Tcb* t);
/* Wakes the first task of a wait list (highest priority); true when a yield is due. */
bool unblock_first(List* wait_list);
/* Priority inheritance of mutexes. */
bool priority_inherit(Tcb* holder);
bool priority_disinherit(Tcb* holder);
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting);
void mutex_taken(Tcb* holder);
/* The holder no longer holds one of its mutexes without giving it (a reset mutex): with none
 * left it drops to its base priority. True when a yield is due. */
bool mutex_forgotten(Tcb* holder);
/* Inside the caller's critical section: when the queue holds nothing, the caller blocks to
 * receive from it for `ticks` (portMAX_DELAY: until a message), decided at the tick it sees
 * there; the switch is taken when it leaves the critical section. */
void queue_wait_restricted(QueueDefinition* queue, TickType_t ticks);
/* Requests a yield from task level (taken once interrupts are unmasked). */
void yield_if(bool needed);
/* Tickless idle: ticks the idle task may sleep through before a task or timer falls due (one
 * less than the idle time, so that the tick that wakes is a real one); 0 unless the idle task
 * is sleeping inside its scheduler suspension with nothing waiting to run. */
TickType_t idle_ticks_to_skip();
/* Records that a switch is due after an interrupt. */
inline void woken(BaseType_t* woken_flag, bool yield) {
    if (yield && woken_flag)
        *woken_flag = pdTRUE;
}

} // namespace kernel

/* ---- the port, as the kernel sees it ---- */
extern "C" {
/* Execution context of a task: runs vela_port_task_entry(tcb) when first switched to. */
void* vela_port_context_create(void* tcb, const char* name);
void vela_port_context_destroy(void* context);
/* Free stack of the task in words (the honest figure of the execution stack). */
UBaseType_t vela_port_stack_unused_words(void* tcb);
/* First task start and scheduler end; vela_port_start_first_task returns after the end. */
void vela_port_start_first_task(void);
void vela_port_end_scheduler(void);
/* The task body every context starts with: runs the task's function, which must not return. */
void vela_port_task_entry(void* tcb);
}
