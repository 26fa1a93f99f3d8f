/* Private to the heap: the first-fit block allocator itself, without locking, accounting or
 * crashes, so that it can be exercised on its own. All callers go through memmgr_heap.cpp.
 *
 * Blocks are 8-byte aligned and carry an 8-byte header on both targets: the next-free link is
 * kept as a 32-bit offset into the region rather than a host pointer, so the figures of the
 * simulated heap (malloc(1) costs 16 bytes) are the device's.
 *
 * Free blocks hold zeros only (a header swallowed by a merge is wiped), so a block hands out
 * zeros past the bytes its owner asks to be zero-filled. In sanitizer builds (vela_poison.h)
 * headers, free blocks and the slack past each requested size are poisoned: an overrun or a use
 * after free inside this heap is a sanitizer report. */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace memmgr {

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kAlignment = 8;
constexpr uint32_t kAllocatedBit = 0x80000000u;
// A split leaves a new free block only when it can hold more than a bare header pair.
constexpr uint32_t kMinimumBlockSize = 2 * kHeaderSize;

// Link value 0 is the null link; otherwise (block offset from the region start) + kHeaderSize.
struct BlockLink_t {
    uint32_t pxNextFreeBlock;
    uint32_t xBlockSize;
};
static_assert(sizeof(BlockLink_t) == kHeaderSize, "block header must stay 8 bytes");

struct HeapCore {
    uint8_t* start = nullptr; // aligned start of the region
    size_t region_size = 0;   // size of the region as handed to us
    BlockLink_t xStart = {0, 0};
    BlockLink_t* pxEnd = nullptr;
    size_t xFreeBytesRemaining = 0;
    size_t xMinimumEverFreeBytesRemaining = 0;
};

// One free block, for inspection.
struct HeapCoreSpan {
    uintptr_t address; // address of the block header
    size_t size;       // whole block including its header
};

void heap_core_init(HeapCore* heap, void* region_start, size_t region_size);
bool heap_core_ready(const HeapCore* heap);

// Takes a block with at least `size` bytes of payload; null when it cannot be served (size 0,
// top bit set, larger than the free bytes, or no block large enough). No zero fill.
void* heap_core_take(HeapCore* heap, size_t size);

// The allocated bit is set and the next link is null: a live block of this heap (or garbage
// that happens to look like one; the region check below catches pointers from elsewhere).
bool heap_core_is_allocated(const void* payload);
void heap_core_clear_allocated(void* payload);
// Payload inside the region and a plausible block size (at least a header, below the region).
bool heap_core_block_plausible(const HeapCore* heap, const void* payload);
// Adds the block to the free bytes, wipes its payload and inserts it into the free list,
// merging it with free neighbours. The allocated bit must already be cleared.
void heap_core_give(HeapCore* heap, void* payload);

// Whole block size (header included) and payload size of an allocated block.
size_t heap_core_block_size(const void* payload);
size_t heap_core_payload_size(const void* payload);
// Makes the whole payload of an allocated block accessible, slack included, for a copy of it
// that is about to be released (realloc). Only sanitizer builds keep the slack closed.
void heap_core_open_payload(void* payload);

// Copies up to `max` free blocks in address order; returns the number of free blocks.
size_t heap_core_free_list(const HeapCore* heap, HeapCoreSpan* out, size_t max);

} // namespace memmgr
