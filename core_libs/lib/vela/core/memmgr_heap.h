/* The core heap: one first-fit heap for all dynamic memory, with optional per-thread accounting.
 * Any thread may call, and code before the scheduler starts; never an interrupt ("memmgt in ISR").
 * Nothing here returns null: exhaustion crashes "out of memory", a zero size "malloc(0)", a
 * corrupt or foreign pointer "FreeRTOS Assert" or the generic assertion. New blocks are zeroed,
 * released blocks wiped. The allocation entry points are the kernel's (pvPortMalloc/vPortFree);
 * the C names live in memmgr.h. The image's one stb_ds implementation is compiled with the heap
 * (its maps allocate here): other modules include <stb/stb_ds.h> without STB_DS_IMPLEMENTATION. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

/* Size of the heap region (crash when the heap is not set up yet: the first allocation sets it
 * up), free bytes now, and the lowest the free bytes have ever been. */
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* Start attributing the thread's allocations to it (crash when it is traced already). */
void memmgr_heap_enable_thread_trace(VelaThreadId thread_id);
/* Stop and forget (crash when it is not traced). */
void memmgr_heap_disable_thread_trace(VelaThreadId thread_id);
/* Requested bytes the thread allocated and that are still allocated; SIZE_MAX when untraced. */
size_t memmgr_heap_get_thread_memory(VelaThreadId thread_id);

#ifdef __cplusplus
}
#endif
