/* Memory regions the hardware layer hands to the core: the heap region (the RAM between the end
 * of the image's data and the last kilobyte below the top of RAM, which holds the interrupt
 * stack), the never-freed pool (none in this system: vela_hal_memory_alloc returns NULL) and the
 * heap tracing mode (always None here). Any thread; an unknown region id is a failed check. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalMemoryRegionIdHeap = 0,
} VelaHalMemoryRegionId;

typedef struct {
    void* start;
    size_t size_bytes;
} VelaHalMemoryRegion;

typedef enum {
    VelaHalMemoryHeapTrackModeNone = 0,
    VelaHalMemoryHeapTrackModeMain = 1,
    VelaHalMemoryHeapTrackModeTree = 2,
    VelaHalMemoryHeapTrackModeAll = 3,
} VelaHalMemoryHeapTrackMode;

/* Memory that is never freed, from a pool of its own; NULL: no such pool. */
void* vela_hal_memory_alloc(size_t size);
VelaHalMemoryRegion vela_hal_memory_get_region(VelaHalMemoryRegionId id);
VelaHalMemoryHeapTrackMode vela_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
