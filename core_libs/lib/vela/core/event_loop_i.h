/* Private structures of the event loop and its timers (event_loop.cpp, event_loop_timer.cpp). */
#pragma once

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/event_loop_tree.h>

#include <stddef.h>

#define VELA_EVENT_LOOP_NOTIFY_INDEX 2U
#define VELA_EVENT_LOOP_FLAG_ALL                                                                   \
    ((uint32_t)(VelaEventLoopFlagEvent | VelaEventLoopFlagStop | VelaEventLoopFlagTimer | VelaEventLoopFlagPending | VelaEventLoopFlagCustom))

/* Links of an intrusive circular list. The list head is a node of its own inside the loop, so a
 * listed node never has null links and an unlisted one has both null. */
typedef struct VelaEventLoopListNode {
    struct VelaEventLoopListNode* prev;
    struct VelaEventLoopListNode* next;
} VelaEventLoopListNode;

struct VelaEventLoopItem {
    VelaEventLoop* owner; /* null once unsubscribed while its callback runs */
    VelaEventLoopEvent event;
    VelaEventLoopObject* object;
    const VelaEventLoopContract* contract;
    VelaEventLoopEventCallback callback;
    void* callback_context;
    VelaEventLoopListNode waiting; /* the waiting-list links */
};

struct VelaEventLoopTimer {
    VelaEventLoop* owner;
    VelaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    VelaEventLoopListNode timer_list_link;
    VelaEventLoopListNode timer_queue_link;
    VelaEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

typedef struct VelaEventLoopPendingQueueItem {
    VelaEventLoopPendingCallback callback;
    void* context;
    struct VelaEventLoopPendingQueueItem* next;
} VelaEventLoopPendingQueueItem;

typedef struct {
    VelaEventLoopPendingQueueItem* head;
    VelaEventLoopPendingQueueItem* tail;
} VelaEventLoopPendingQueue;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    VelaEventLoopTickCallback callback;
    void* callback_context;
} VelaEventLoopTick;

typedef struct {
    uint32_t events;
    VelaEventLoopCustomCallback callback;
    void* context;
    /* A wake-up not yet delivered, also one without bits (it survives a stop like the bits). */
    bool pending;
} VelaEventLoopCustom;

struct VelaEventLoop {
    VelaThreadId thread_id;
    volatile VelaEventLoopState state;
    VelaEventLoopItem* volatile current_item;
    VelaEventLoopTree tree;
    VelaEventLoopListNode waiting_list;
    VelaEventLoopListNode timer_list;
    VelaEventLoopListNode timer_queue;
    VelaEventLoopPendingQueue pending_queue;
    VelaEventLoopTick tick;
    VelaEventLoopCustom custom;
};

/* ---- list helpers ---- */
static inline void vela_event_loop_list_init(VelaEventLoopListNode* head) {
    head->prev = head;
    head->next = head;
}
static inline bool vela_event_loop_list_empty(const VelaEventLoopListNode* head) {
    return head->next == head;
}
static inline bool vela_event_loop_list_is_linked(const VelaEventLoopListNode* node) {
    return node->prev != NULL || node->next != NULL;
}
static inline void
vela_event_loop_list_insert_after(VelaEventLoopListNode* position, VelaEventLoopListNode* node) {
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}
static inline void
vela_event_loop_list_push_back(VelaEventLoopListNode* head, VelaEventLoopListNode* node) {
    vela_event_loop_list_insert_after(head->prev, node);
}
static inline void vela_event_loop_list_remove(VelaEventLoopListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = NULL;
    node->next = NULL;
}
static inline VelaEventLoopListNode* vela_event_loop_list_pop_front(VelaEventLoopListNode* head) {
    if (vela_event_loop_list_empty(head))
        return NULL;
    VelaEventLoopListNode* node = head->next;
    vela_event_loop_list_remove(node);
    return node;
}

#define VELA_EVENT_LOOP_CONTAINER_OF(node, type, member)                                           \
    ((type*)((char*)(node)-offsetof(type, member)))

/* Remaining ticks of a period of `interval` that began at `start` (unsigned: a tick-counter wrap
 * is harmless). */
static inline uint32_t vela_event_loop_remaining(uint32_t interval, uint32_t start, uint32_t now) {
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0U;
}

/* ---- shared between the loop and its timers ---- */
/* Crashes unless the caller runs on the loop's owner thread. */
void vela_event_loop_check_owner(const VelaEventLoop* loop);
/* ORs flag into the owner's notification value (any thread or interrupt). */
void vela_event_loop_set_flag(VelaEventLoop* loop, uint32_t flag);
/* Applies every queued timer request, oldest first. */
void vela_event_loop_process_timer_queue(VelaEventLoop* loop);
/* Fires the first timer if it is due; true when one fired. */
bool vela_event_loop_process_expired_timer(VelaEventLoop* loop);
/* Ticks until the first timer is due, or VelaWaitForever without timers. */
uint32_t vela_event_loop_timer_wait_time(VelaEventLoop* loop);
