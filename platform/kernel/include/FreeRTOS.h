/* The real-time kernel: configuration, base types and the storage types of statically created
 * objects. Include this first, then task.h, queue.h, semphr.h, event_groups.h, stream_buffer.h
 * or timers.h.
 *
 * The Static*_t types reserve room for the kernel's private control blocks; their contents are
 * private (the kernel checks at build time that each control block fits). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "portable.h"

#ifndef configASSERT
#define configASSERT(x) ((void)0)
#endif

#ifndef portASSERT_IF_INTERRUPT_PRIORITY_INVALID
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID()
#endif

#ifndef configSTACK_DEPTH_TYPE
#define configSTACK_DEPTH_TYPE uint32_t
#endif

#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif
#ifndef traceTASK_SWITCHED_OUT
#define traceTASK_SWITCHED_OUT()
#endif

#if configMAX_PRIORITIES > 32
#error "at most 32 priorities"
#endif
#if configTASK_NOTIFICATION_ARRAY_ENTRIES < 1
#error "at least one notification index"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xSTATIC_TCB {
    uint64_t ullDummy; /* alignment of the kernel's 64-bit tick values */
    void* pvDummy[34];
    uint32_t ulDummy[12 + configTASK_NOTIFICATION_ARRAY_ENTRIES * 2];
    char ucDummyName[configMAX_TASK_NAME_LEN];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[12];
    uint32_t ulDummy[8];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[4];
    uint32_t ulDummy[4];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[14];
    uint32_t ulDummy[4];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    uint64_t ullDummy;
    void* pvDummy[9];
    uint32_t ulDummy[6];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
