/* Threads: named, prioritised kernel tasks with their own stack, entry callback, return code and
 * a state machine reported through a state callback. Threads are created stopped, configured,
 * started; when the entry returns, the reaper (vela_thread_scrub, on the "Init" thread) deletes
 * the kernel task, so a thread never deletes itself.
 * Callers: any thread; configuration only while the thread is Stopped. Interrupts may only use
 * vela_thread_flags_set, vela_thread_get_current(_id) and vela_thread_get_appid.
 * Misuse (null thread, configuration outside Stopped, bad stack size or priority, joining
 * oneself or a service thread, freeing a running or service thread) fails vela_check; a service
 * entry that returns crashes "Service threads MUST NOT return". */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaThread VelaThread;
/* The kernel's task handle; for a VelaThread the same address as the thread object. */
typedef void* VelaThreadId;

typedef enum {
    VelaThreadStateStopped = 0,
    VelaThreadStateStopping = 1,
    VelaThreadStateStarting = 2,
    VelaThreadStateRunning = 3,
} VelaThreadState;

typedef enum {
    VelaThreadPriorityIdle = 0,
    VelaThreadPriorityInit = 4,
    VelaThreadPriorityLowest = 14,
    VelaThreadPriorityLow = 15,
    VelaThreadPriorityNormal = 16,
    VelaThreadPriorityHigh = 17,
    VelaThreadPriorityHighest = 18,
    VelaThreadPriorityIsr = 31,
} VelaThreadPriority;

/* Options and results of the flag waits (bit 31 marks errors and is never a flag). */
enum {
    VelaFlagWaitAny = 0x00000000U,
    VelaFlagWaitAll = 0x00000001U,
    VelaFlagNoClear = 0x00000002U,
    VelaFlagError = 0x80000000U,
    VelaFlagErrorUnknown = 0xFFFFFFFFU,
    VelaFlagErrorTimeout = 0xFFFFFFFEU,
    VelaFlagErrorResource = 0xFFFFFFFDU,
};

typedef int32_t (*VelaThreadCallback)(void* context);
typedef void (*VelaThreadStateCallback)(VelaThread* thread, VelaThreadState state, void* context);
typedef bool (*VelaThreadSignalCallback)(uint32_t signal, void* arg, void* context);

/* ---- creation and configuration ---- */
VelaThread* vela_thread_alloc(void);
VelaThread* vela_thread_alloc_ex(
    const char* name, uint32_t stack_size, VelaThreadCallback callback, void* context);
/* Object and stack are never freed; the thread must never return. */
VelaThread* vela_thread_alloc_service(
    const char* name, uint32_t stack_size, VelaThreadCallback callback, void* context);
void vela_thread_free(VelaThread* thread);

void vela_thread_set_name(VelaThread* thread, const char* name);
void vela_thread_set_appid(VelaThread* thread, const char* appid);
/* Non-zero, at most 262140, a multiple of 4; not for service threads. Allocates at once. */
void vela_thread_set_stack_size(VelaThread* thread, size_t stack_size);
void vela_thread_set_callback(VelaThread* thread, VelaThreadCallback callback);
void vela_thread_set_context(VelaThread* thread, void* context);
/* Takes effect at the next start; at most 31. */
void vela_thread_set_priority(VelaThread* thread, VelaThreadPriority priority);
/* Called on every state change with the thread, the new state and the state context. */
void vela_thread_set_state_callback(VelaThread* thread, VelaThreadStateCallback callback);
void vela_thread_set_state_context(VelaThread* thread, void* context);
/* While stopped, or by the thread itself. */
void vela_thread_set_signal_callback(
    VelaThread* thread, VelaThreadSignalCallback callback, void* context);
VelaThreadSignalCallback vela_thread_get_signal_callback(const VelaThread* thread);

/* ---- running ---- */
void vela_thread_start(VelaThread* thread);
/* Waits (polling every 2 ticks) until the thread is Stopped; returns true. */
bool vela_thread_join(VelaThread* thread);
/* Only while stopped. */
int32_t vela_thread_get_return_code(VelaThread* thread);
VelaThreadState vela_thread_get_state(VelaThread* thread);
VelaThreadId vela_thread_get_id(VelaThread* thread);
/* Name and application id answer for a stopped thread too (never started, or reaped). */
const char* vela_thread_get_name(VelaThreadId thread_id);
/* The caller's thread object (null for kernel tasks without one, and before the scheduler). */
VelaThread* vela_thread_get_current(void);
VelaThreadId vela_thread_get_current_id(void);
/* "system" from an interrupt, for a null id, or for a task without a VelaThread. */
const char* vela_thread_get_appid(VelaThreadId thread_id);
void vela_thread_set_current_priority(VelaThreadPriority priority);
VelaThreadPriority vela_thread_get_current_priority(void);
void vela_thread_yield(void);

/* Thread flags on kernel notification index 1; also from interrupts. Returns the flags after the
 * set, or VelaStatusErrorParameter (as uint32_t) for a null id or bit 31. */
uint32_t vela_thread_flags_set(VelaThreadId thread_id, uint32_t flags);
/* Returns the collected flags, VelaFlagErrorTimeout, VelaFlagErrorResource (timeout 0, not
 * satisfied), VelaStatusErrorISR or VelaStatusErrorParameter (as uint32_t). */
uint32_t vela_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/* Start-up only: the scrub queue (before the scheduler), and the reaper loop (never returns). */
void vela_thread_init(void);
void vela_thread_scrub(void);

#ifdef __cplusplus
}
#endif
