/* Event loop: the single-threaded dispatcher a service runs its main loop on.
 * Owner: the thread that allocated the loop. Only the owner may run or free it, change its
 * subscriptions, tick, custom-event callback and timers (a call from another thread crashes).
 * Any thread or interrupt may call vela_event_loop_stop, vela_event_loop_set_custom_event and
 * vela_event_loop_link_notify. Callbacks run on the owner thread, one at a time.
 * Nothing is returned for misuse: a second subscription of an object, a direction already taken,
 * unsubscribing an unknown object, an event kind other than In or Out, a tick of interval 0, or
 * freeing a running loop (or one with live timers, waiting items or subscriptions) crashes. */
#pragma once

#include <core/common_defines.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaEventLoop VelaEventLoop;
typedef struct VelaEventLoopItem VelaEventLoopItem;

/* The waitable objects the loop knows a contract for. */
typedef struct VelaMessageQueue VelaMessageQueue;
typedef struct VelaStreamBuffer VelaStreamBuffer;
typedef struct VelaSemaphore VelaSemaphore;

/* An untyped waitable object. */
typedef void VelaEventLoopObject;

/* Wake-up flags: bits of the owner's task notification value at index 2. */
typedef enum {
    VelaEventLoopFlagEvent = (1U << 0),
    VelaEventLoopFlagStop = (1U << 1),
    VelaEventLoopFlagTimer = (1U << 2),
    VelaEventLoopFlagPending = (1U << 3),
    VelaEventLoopFlagCustom = (1U << 4),
} VelaEventLoopFlag;

typedef enum {
    VelaEventLoopStateStopped = 0,
    VelaEventLoopStateRunning = 1,
} VelaEventLoopState;

/* What a subscription waits for: exactly one of In or Out, optionally with the two flags. */
typedef uint32_t VelaEventLoopEvent;
#define VelaEventLoopEventIn ((VelaEventLoopEvent)0x00000001U)  /* data or a unit is available */
#define VelaEventLoopEventOut ((VelaEventLoopEvent)0x00000002U) /* space is available */
#define VelaEventLoopEventMask ((VelaEventLoopEvent)0x00000003U)
#define VelaEventLoopEventFlagEdge                                                                 \
    ((VelaEventLoopEvent)0x00000004U) /* once per signal, not per level */
#define VelaEventLoopEventFlagOnce                                                                 \
    ((VelaEventLoopEvent)0x00000008U) /* removed after its first call */
#define VelaEventLoopEventFlagMask ((VelaEventLoopEvent)0xFFFFFFFCU)
#define VelaEventLoopEventReserved ((VelaEventLoopEvent)0xFFFFFFFFU)

/* Signals the loop's thread signal callback understands (the other two are ignored). */
enum {
    VelaSignalExit = 0,
    VelaSignalAboutToExit = 1,
    VelaSignalCustom = 100,
};

/* Embedded in every waitable object: the subscription of some loop for each direction. */
typedef struct {
    VelaEventLoopItem* item_in;
    VelaEventLoopItem* item_out;
} VelaEventLoopLink;

/* One constant per kind of waitable object. get_level: true when In or Out holds now. */
typedef struct {
    VelaEventLoopLink* (*get_link)(VelaEventLoopObject* object);
    bool (*get_level)(VelaEventLoopObject* object, VelaEventLoopEvent event);
} VelaEventLoopContract;

typedef void (*VelaEventLoopEventCallback)(VelaEventLoopObject* object, void* context);
typedef void (*VelaEventLoopTickCallback)(void* context);
typedef void (*VelaEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*VelaEventLoopPendingCallback)(void* context);

/* On a VelaThread only. Installs the loop's signal callback when the thread has none. */
VelaEventLoop* vela_event_loop_alloc(void);
/* Stopped loops only; every timer freed and every object unsubscribed beforehand. */
void vela_event_loop_free(VelaEventLoop* loop);
/* Runs until stopped. */
void vela_event_loop_run(VelaEventLoop* loop);
/* Any thread or interrupt: run returns after the callback in progress. */
void vela_event_loop_stop(VelaEventLoop* loop);

/* Subscriptions: one per object per loop, one loop per object and direction. A level
 * subscription whose condition already holds is handled on the next pass without a new signal. */
void vela_event_loop_object_subscribe(
    VelaEventLoop* loop,
    VelaEventLoopObject* object,
    const VelaEventLoopContract* contract,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context);
void vela_event_loop_subscribe_message_queue(
    VelaEventLoop* loop,
    VelaMessageQueue* queue,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context);
void vela_event_loop_subscribe_stream_buffer(
    VelaEventLoop* loop,
    VelaStreamBuffer* stream_buffer,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context);
void vela_event_loop_subscribe_semaphore(
    VelaEventLoop* loop,
    VelaSemaphore* semaphore,
    VelaEventLoopEvent event,
    VelaEventLoopEventCallback callback,
    void* context);
/* Safe from inside the object's own callback: the subscription is released after it returns. */
void vela_event_loop_unsubscribe(VelaEventLoop* loop, VelaEventLoopObject* object);

/* A null callback switches the tick off; otherwise interval must be non-zero. Restarts the
 * tick period from now. */
void vela_event_loop_tick_set(
    VelaEventLoop* loop, uint32_t interval, VelaEventLoopTickCallback callback, void* context);

/* callback non-null; bits set before it was installed are delivered. */
void vela_event_loop_set_custom_event_callback(
    VelaEventLoop* loop, VelaEventLoopCustomCallback callback, void* context);
/* Any thread or interrupt: ORs events into the pending bits and wakes the loop. */
void vela_event_loop_set_custom_event(VelaEventLoop* loop, uint32_t events);

/* Owner thread: runs callback(context) once on a later pass, first in first out. */
void vela_event_loop_pend_callback(
    VelaEventLoop* loop, VelaEventLoopPendingCallback callback, void* context);

/* For the waitable objects: their In or Out condition may have become true. Any thread or
 * interrupt; nothing happens when no loop subscribed that direction. */
void vela_event_loop_link_notify(VelaEventLoopLink* link, VelaEventLoopEvent event);

/* The thread signal callback a loop installs on its owner (context: the loop). */
bool vela_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif

#include <core/event_loop_timer.h>
