/* What the kernel needs from its port and from the memory manager. */
#pragma once

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel allocations: the core heap's entry points (it defines them). */
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

/* Heap figures, provided by the core heap. */
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
