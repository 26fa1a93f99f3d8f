/* The C library's allocation functions and C++ new/delete, all on the core heap (memmgr_heap.h):
 * same callers and crashes. memmgr_alloc_from_pool is for memory that is never given back. */
#pragma once

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Never null, never freed: the hardware layer's pool first, the heap otherwise. */
void* memmgr_alloc_from_pool(size_t size);

#ifdef __cplusplus
}
#endif
