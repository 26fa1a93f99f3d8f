// The heap's block allocator: first fit over an address-ordered free list with coalescing.
#include "memmgr_heap_i.h"

#include <vela_poison.h>

#include <string.h>

namespace memmgr {
namespace {

// In sanitizer builds every header and every free byte stays poisoned between operations, and so
// does the slack past each requested size: the allocator opens a header only for the one copy in
// or out of it (load/store), so any other touch of it is a report. Always inlined: a copy of a
// header is one load or store, and the sanitizer build should not grow a call around it.
__attribute__((always_inline)) inline BlockLink_t load(const BlockLink_t* block) {
    // Remembers whether the header was closed, so that one found open is left open instead of
    // being poisoned on the way out.
    bool closed = vela_poisoned(block, kHeaderSize);
    if (closed)
        vela_unpoison(block, kHeaderSize);
    BlockLink_t header;
    memcpy(&header, block, kHeaderSize);
    if (closed)
        vela_poison(block, kHeaderSize);
    return header;
}

__attribute__((always_inline)) inline void store(BlockLink_t* block, const BlockLink_t& header) {
    bool closed = vela_poisoned(block, kHeaderSize);
    if (closed)
        vela_unpoison(block, kHeaderSize);
    memcpy(block, &header, kHeaderSize);
    if (closed)
        vela_poison(block, kHeaderSize);
}

// Only meaningful for a pointer that heap_core_take returned: a pointer into the middle of a block
// would have user bytes read as a header.
BlockLink_t* header_of(const void* payload) {
    return reinterpret_cast<BlockLink_t*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) - kHeaderSize);
}

// A link is the block's offset from heap->start plus kHeaderSize. The shift keeps the very first
// block, at offset 0, distinct from link 0, which means no block.
uint32_t link_of(const HeapCore* heap, const BlockLink_t* block) {
    if (block == nullptr)
        return 0;
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - heap->start) +
           kHeaderSize;
}

BlockLink_t* block_of(const HeapCore* heap, uint32_t link) {
    if (link == 0)
        return nullptr;
    return reinterpret_cast<BlockLink_t*>(heap->start + (link - kHeaderSize));
}

uint8_t* bytes(BlockLink_t* block) {
    return reinterpret_cast<uint8_t*>(block);
}

// A header that a merge swallows becomes payload of the merged block: wiped, so that the
// block hands out zeros beyond whatever its next owner asks to be zero-filled.
void wipe(BlockLink_t* block) {
    store(block, BlockLink_t{0, 0});
}

// Puts a block back at its place in address order and joins it to free neighbours on both sides.
// The block's xBlockSize must be set, without the allocated bit, before the call. Free blocks at
// offset 0 (32 bytes) and 48 (64 bytes) with a 16-byte block inserted at 32 become one block of
// 112 bytes at 0.
void insert_free(HeapCore* heap, BlockLink_t* block) {
    BlockLink_t* iterator = &heap->xStart;
    BlockLink_t it = load(iterator);
    // Needs no end test, because pxEnd lies above every block and stops the walk.
    while (block_of(heap, it.pxNextFreeBlock) < block) {
        iterator = block_of(heap, it.pxNextFreeBlock);
        it = load(iterator);
    }

    BlockLink_t b = load(block);
    // xStart is only the list head, not heap memory, so it must never absorb a block.
    if (iterator != &heap->xStart && bytes(iterator) + it.xBlockSize == bytes(block)) {
        it.xBlockSize += b.xBlockSize;
        wipe(block);
        block = iterator;
        b = it;
    }

    BlockLink_t* next = block_of(heap, it.pxNextFreeBlock);
    // pxEnd stays a separate block even when it is adjacent, since the searches rely on it to
    // terminate the list.
    if (bytes(block) + b.xBlockSize == bytes(next) && next != heap->pxEnd) {
        BlockLink_t n = load(next);
        b.xBlockSize += n.xBlockSize;
        b.pxNextFreeBlock = n.pxNextFreeBlock;
        wipe(next);
    } else {
        b.pxNextFreeBlock = link_of(heap, next);
    }
    store(block, b);

    // After a merge with the predecessor, block is the iterator itself and is already linked;
    // writing the stale copy would undo the merge.
    if (iterator != block) {
        it.pxNextFreeBlock = link_of(heap, block);
        store(iterator, it);
    }
}

} // namespace

// Lays out one free block followed by the end marker. With 8-byte alignment and header, a region
// at 0x1004 of 0x100 bytes starts at 0x1008, has pxEnd at 0x10F8 and a first block of 0xF0 bytes.
void heap_core_init(HeapCore* heap, void* region_start, size_t region_size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(region_start);
    uintptr_t aligned = (start + (kAlignment - 1)) & ~static_cast<uintptr_t>(kAlignment - 1);
    size_t size = region_size - (aligned - start);

    heap->start = reinterpret_cast<uint8_t*>(aligned);
    heap->region_size = region_size;
    vela_poison(region_start, region_size);

    uintptr_t end = (aligned + size - kHeaderSize) & ~static_cast<uintptr_t>(kAlignment - 1);
    heap->pxEnd = reinterpret_cast<BlockLink_t*>(end);
    store(heap->pxEnd, BlockLink_t{0, 0});

    BlockLink_t* first = reinterpret_cast<BlockLink_t*>(aligned);
    uint32_t first_size = static_cast<uint32_t>(end - aligned);
    store(first, BlockLink_t{link_of(heap, heap->pxEnd), first_size});

    heap->xStart.pxNextFreeBlock = link_of(heap, first);
    heap->xStart.xBlockSize = 0;
    heap->xFreeBytesRemaining = first_size;
    heap->xMinimumEverFreeBytesRemaining = first_size;
}

bool heap_core_ready(const HeapCore* heap) {
    return heap->pxEnd != nullptr;
}

// Returns null for a zero or oversized request and when no single block is large enough, which can
// happen although the free total would suffice. Takes no lock itself, so calls on one heap must
// not overlap.
void* heap_core_take(HeapCore* heap, size_t size) {
    if (size == 0 || (size & ~static_cast<size_t>(0x7FFFFFFFu)) != 0)
        return nullptr;

    // With 8-byte alignment and header, a request of 13 bytes rounds to 16 and needs a block of
    // 24.
    size_t wanted =
        ((size + (kAlignment - 1)) & ~static_cast<size_t>(kAlignment - 1)) + kHeaderSize;
    if (wanted > heap->xFreeBytesRemaining)
        return nullptr;

    BlockLink_t* previous = &heap->xStart;
    BlockLink_t prev = load(previous);
    BlockLink_t* block = block_of(heap, prev.pxNextFreeBlock);
    BlockLink_t b = load(block);
    while (b.xBlockSize < wanted && b.pxNextFreeBlock != 0) {
        previous = block;
        prev = b;
        block = block_of(heap, b.pxNextFreeBlock);
        b = load(block);
    }
    if (block == heap->pxEnd)
        return nullptr;

    // The block must leave the list before the split, because insert_free walks that list to place
    // the remainder.
    prev.pxNextFreeBlock = b.pxNextFreeBlock;
    store(previous, prev);

    // A smaller remainder stays with the block, so the block can be larger than wanted; the
    // accounting below therefore subtracts its real size.
    if (b.xBlockSize - wanted > kMinimumBlockSize) {
        BlockLink_t* rest = reinterpret_cast<BlockLink_t*>(bytes(block) + wanted);
        store(rest, BlockLink_t{0, static_cast<uint32_t>(b.xBlockSize - wanted)});
        b.xBlockSize = static_cast<uint32_t>(wanted);
        insert_free(heap, rest);
    }

    heap->xFreeBytesRemaining -= b.xBlockSize;
    if (heap->xFreeBytesRemaining < heap->xMinimumEverFreeBytesRemaining) {
        heap->xMinimumEverFreeBytesRemaining = heap->xFreeBytesRemaining;
    }
    // The set bit together with a zero link is the mark that heap_core_is_allocated tests.
    b.xBlockSize |= kAllocatedBit;
    b.pxNextFreeBlock = 0;
    store(block, b);
    uint8_t* payload = bytes(block) + kHeaderSize;
    // Opens only the requested bytes, so the rounding slack stays poisoned.
    vela_unpoison(payload, size);
    return payload;
}

bool heap_core_is_allocated(const void* payload) {
    BlockLink_t b = load(header_of(payload));
    return (b.xBlockSize & kAllocatedBit) != 0 && b.pxNextFreeBlock == 0;
}

// Must come before heap_core_give, which uses the stored size unmasked.
void heap_core_clear_allocated(void* payload) {
    BlockLink_t b = load(header_of(payload));
    b.xBlockSize &= ~kAllocatedBit;
    store(header_of(payload), b);
}

// The range test comes first, so that a pointer outside the heap never has its header read.
bool heap_core_block_plausible(const HeapCore* heap, const void* payload) {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    if (p < heap->start + kHeaderSize || p >= heap->start + heap->region_size)
        return false;
    uint32_t size = load(header_of(payload)).xBlockSize & ~kAllocatedBit;
    return size >= kHeaderSize && size < heap->region_size;
}

void heap_core_give(HeapCore* heap, void* payload) {
    BlockLink_t* block = header_of(payload);
    uint32_t size = load(block).xBlockSize;
    heap->xFreeBytesRemaining += size;
    // Opens the whole payload, slack included, because the wipe covers more than the bytes that
    // were requested.
    vela_unpoison(payload, size - kHeaderSize);
    memset(payload, 0, size - kHeaderSize);
    vela_poison(payload, size - kHeaderSize);
    insert_free(heap, block);
}

size_t heap_core_block_size(const void* payload) {
    return load(header_of(payload)).xBlockSize & ~kAllocatedBit;
}

size_t heap_core_payload_size(const void* payload) {
    return heap_core_block_size(payload) - kHeaderSize;
}

// Opens the slack as well, for callers such as realloc that copy by payload size because the
// requested size is not stored here.
void heap_core_open_payload(void* payload) {
    vela_unpoison(payload, heap_core_payload_size(payload));
}

// Fills at most max entries in address order but returns the full count, so a result above max
// tells the caller the list was cut. Sizes include the header.
size_t heap_core_free_list(const HeapCore* heap, HeapCoreSpan* out, size_t max) {
    size_t count = 0;
    for (BlockLink_t* block = block_of(heap, heap->xStart.pxNextFreeBlock);
         block != nullptr && block != heap->pxEnd;) {
        BlockLink_t b = load(block);
        if (count < max)
            out[count] = {reinterpret_cast<uintptr_t>(block), b.xBlockSize};
        count++;
        block = block_of(heap, b.pxNextFreeBlock);
    }
    return count;
}

} // namespace memmgr
