// The core heap: set-up, locking, crashes and the per-thread accounting around the block
// allocator of memmgr_heap_core.cpp.
#include "memmgr_heap.h"
#include "memmgr_heap_i.h"

#include <core/check.h>
#include <core/thread.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vela_hal_memory.h>
#include <vela_reg.h>

#include <stdlib.h>
#include <string.h>

// The hash maps of the accounting allocate through realloc/free, which is this heap; the depth
// counter keeps those allocations out of the records. The one stb_ds implementation of the image
// lives here.
#define STB_DS_IMPLEMENTATION
// Failures inside the hash maps end in the firmware's own assertion.
#define STBDS_ASSERT(x) vela_assert(x)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop

using memmgr::HeapCore;

namespace {

// One record in a thread's map. The stb_ds hm macros require the members to be called key and
// value.
struct MemmgrHeapAllocation {
    void* key;    // payload address
    size_t value; // size requested
};

// Maps a traced thread to its own map of allocations. That inner pointer changes when the map
// grows, so it must be updated through this entry and not through a copy.
struct MemmgrHeapThread {
    VelaThreadId key;
    MemmgrHeapAllocation* value; // stb_ds hash map
};

// Starts zeroed, which heap_core_ready reads as not set up; the first pvPortMalloc then calls
// heap_setup.
HeapCore heap;
VelaHalMemoryRegion heap_region;
MemmgrHeapThread* memmgr_heap_thread_dict = nullptr;
// Above 0 while the accounting works on its maps. It is changed only with the scheduler suspended,
// so one counter serves all threads.
volatile uint32_t memmgr_heap_thread_trace_depth = 0;

bool in_isr() {
    return __get_IPSR() != 0;
}

void heap_setup() {
    heap_region = vela_hal_memory_get_region(VelaHalMemoryRegionIdHeap);
    // Must come before the map look-up below: that look-up allocates through pvPortMalloc, which
    // would enter heap_setup again if the heap were not ready yet.
    memmgr::heap_core_init(&heap, heap_region.start, heap_region.size_bytes);
    // The empty thread map: stb_ds gives a map its header on the first look-up, so make that
    // happen now rather than in the middle of some thread's first allocation.
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    memmgr_heap_thread_dict = nullptr;
    VelaThreadId none = nullptr;
    (void)hmgeti(memmgr_heap_thread_dict, none);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

// No traced thread: nothing to look up.
bool tracing() {
    return hmlen(memmgr_heap_thread_dict) > 0;
}

// Runs with the scheduler suspended, so the current thread and the maps stay put. Before there is
// a current thread nothing is recorded.
void trace_record_alloc(void* payload, size_t size) {
    VelaThreadId id = vela_thread_get_current_id();
    if (id == nullptr || memmgr_heap_thread_trace_depth != 0 || !tracing())
        return;
    // hmput may grow the map and so re-enter pvPortMalloc; the raised depth makes that nested call
    // skip the accounting instead of recursing.
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    ptrdiff_t index = hmgeti(memmgr_heap_thread_dict, id);
    if (index >= 0)
        hmput(memmgr_heap_thread_dict[index].value, payload, size);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

// Looks only in the map of the thread that frees. A block released by another thread keeps its
// record in the allocating thread's map, which memmgr_heap_get_thread_memory allows for.
void trace_record_free(void* payload) {
    VelaThreadId id = vela_thread_get_current_id();
    if (id == nullptr || memmgr_heap_thread_trace_depth != 0 || !tracing())
        return;
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    ptrdiff_t index = hmgeti(memmgr_heap_thread_dict, id);
    if (index >= 0)
        (void)hmdel(memmgr_heap_thread_dict[index].value, payload);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

} // namespace

extern "C" void* pvPortMalloc(size_t xWantedSize) {
    if (in_isr())
        vela_crash("memmgt in ISR");

    void* payload = nullptr;
    // Suspending the scheduler is the heap's lock. It nests, which the maps' own allocations rely
    // on, and it does not stop interrupts, hence the crash on interrupt callers above.
    vTaskSuspendAll();
    {
        if (!memmgr::heap_core_ready(&heap))
            heap_setup();
        payload = memmgr::heap_core_take(&heap, xWantedSize);
        if (payload != nullptr)
            trace_record_alloc(payload, xWantedSize);
    }
    (void)xTaskResumeAll();

    // heap_core_take returns null for a zero size as well as for a lack of space; the two are told
    // apart only here, after the scheduler has resumed.
    if (payload == nullptr) {
        if (xWantedSize == 0)
            vela_crash("malloc(0)");
        vela_crash("out of memory");
    }
    if ((reinterpret_cast<uintptr_t>(payload) & (memmgr::kAlignment - 1)) != 0) {
        vela_crash("FreeRTOS Assert");
    }
    // The block already belongs to the caller alone, so clearing it needs no lock.
    memset(payload, 0, xWantedSize);
    return payload;
}

extern "C" void vPortFree(void* pv) {
    if (in_isr())
        vela_crash("memmgt in ISR");
    if (pv == nullptr)
        return;

    // Catches double frees and pointers that never came from here.
    if (!memmgr::heap_core_is_allocated(pv))
        vela_crash("FreeRTOS Assert");
    // heap_core_give takes the size field as it stands, so the allocated mark has to be gone by
    // then.
    memmgr::heap_core_clear_allocated(pv);

    vTaskSuspendAll();
    {
        // Range and size are checked before heap_core_give, which wipes as many bytes as the
        // header claims.
        vela_assert(memmgr::heap_core_block_plausible(&heap, pv));
        // Deleting the record may itself allocate or free, so it happens before heap_core_give
        // starts to change the free list.
        trace_record_free(pv);
        memmgr::heap_core_give(&heap, pv);
    }
    (void)xTaskResumeAll();
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    vela_check(memmgr::heap_core_ready(&heap));
    return heap_region.size_bytes;
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    // Counts block headers as well as payload, so a single allocation of this size does not fit.
    // It is 0 before the first allocation.
    return heap.xFreeBytesRemaining;
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.xMinimumEverFreeBytesRemaining;
}

extern "C" void memmgr_heap_enable_thread_trace(VelaThreadId thread_id) {
    vTaskSuspendAll();
    {
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
        vela_check(hmgeti(memmgr_heap_thread_dict, thread_id) < 0);
        MemmgrHeapAllocation* allocations = nullptr;
        // The thread starts with a null map, which stb_ds treats as empty; the first recorded
        // allocation creates it.
        hmput(memmgr_heap_thread_dict, thread_id, allocations);
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
    }
    (void)xTaskResumeAll();
}

extern "C" void memmgr_heap_disable_thread_trace(VelaThreadId thread_id) {
    vTaskSuspendAll();
    {
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
        ptrdiff_t index = hmgeti(memmgr_heap_thread_dict, thread_id);
        vela_check(index >= 0);
        // The inner map goes first, because hmdel drops the entry that holds the only pointer to
        // it.
        hmfree(memmgr_heap_thread_dict[index].value);
        (void)hmdel(memmgr_heap_thread_dict, thread_id);
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
    }
    (void)xTaskResumeAll();
}

extern "C" size_t memmgr_heap_get_thread_memory(VelaThreadId thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    {
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
        ptrdiff_t index = hmgeti(memmgr_heap_thread_dict, thread_id);
        if (index >= 0) {
            // A traced thread without live allocations yields 0, distinct from the SIZE_MAX of an
            // untraced one.
            total = 0;
            MemmgrHeapAllocation* allocations = memmgr_heap_thread_dict[index].value;
            for (ptrdiff_t i = 0; i < hmlen(allocations); i++) {
                // Skips records whose block another thread has released since.
                if (memmgr::heap_core_is_allocated(allocations[i].key)) {
                    total += allocations[i].value;
                }
            }
        }
        memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
    }
    (void)xTaskResumeAll();
    return total;
}
