/*
 * Reports the heap's bounds, asked for afresh on each call, and gives constant answers for the
 * pool and the tracing mode.
 */
#include "vela_hal_memory.h"

#include <core/check.h>
#include <vela_reg.h>

extern "C" {

void* vela_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

VelaHalMemoryRegion vela_hal_memory_get_region(VelaHalMemoryRegionId id) {
    vela_check(id == VelaHalMemoryRegionIdHeap);
    return VelaHalMemoryRegion{vela_mem_heap_start(), vela_mem_heap_size()};
}

VelaHalMemoryHeapTrackMode vela_hal_memory_get_heap_track_mode(void) {
    return VelaHalMemoryHeapTrackModeNone;
}

} // extern "C"
