// The heap's block allocator: first fit over an address-ordered free list with coalescing.
#include "memmgr_heap_i.h"

#include <string.h>

namespace memmgr {
namespace {

BlockLink_t* header_of(const void* payload) {
    return reinterpret_cast<BlockLink_t*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) - kHeaderSize);
}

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

void insert_free(HeapCore* heap, BlockLink_t* block) {
    BlockLink_t* iterator = &heap->xStart;
    while (block_of(heap, iterator->pxNextFreeBlock) < block) {
        iterator = block_of(heap, iterator->pxNextFreeBlock);
    }

    if (iterator != &heap->xStart && bytes(iterator) + iterator->xBlockSize == bytes(block)) {
        iterator->xBlockSize += block->xBlockSize;
        block = iterator;
    }

    BlockLink_t* next = block_of(heap, iterator->pxNextFreeBlock);
    if (bytes(block) + block->xBlockSize == bytes(next) && next != heap->pxEnd) {
        block->xBlockSize += next->xBlockSize;
        block->pxNextFreeBlock = next->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = link_of(heap, next);
    }

    if (iterator != block)
        iterator->pxNextFreeBlock = link_of(heap, block);
}

} // namespace

void heap_core_init(HeapCore* heap, void* region_start, size_t region_size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(region_start);
    uintptr_t aligned = (start + (kAlignment - 1)) & ~static_cast<uintptr_t>(kAlignment - 1);
    size_t size = region_size - (aligned - start);

    heap->start = reinterpret_cast<uint8_t*>(aligned);
    heap->region_size = region_size;

    uintptr_t end = (aligned + size - kHeaderSize) & ~static_cast<uintptr_t>(kAlignment - 1);
    heap->pxEnd = reinterpret_cast<BlockLink_t*>(end);
    heap->pxEnd->xBlockSize = 0;
    heap->pxEnd->pxNextFreeBlock = 0;

    BlockLink_t* first = reinterpret_cast<BlockLink_t*>(aligned);
    first->xBlockSize = static_cast<uint32_t>(end - aligned);
    first->pxNextFreeBlock = link_of(heap, heap->pxEnd);

    heap->xStart.pxNextFreeBlock = link_of(heap, first);
    heap->xStart.xBlockSize = 0;
    heap->xFreeBytesRemaining = first->xBlockSize;
    heap->xMinimumEverFreeBytesRemaining = first->xBlockSize;
}

bool heap_core_ready(const HeapCore* heap) {
    return heap->pxEnd != nullptr;
}

void* heap_core_take(HeapCore* heap, size_t size) {
    if (size == 0 || (size & ~static_cast<size_t>(0x7FFFFFFFu)) != 0)
        return nullptr;

    size_t wanted =
        ((size + (kAlignment - 1)) & ~static_cast<size_t>(kAlignment - 1)) + kHeaderSize;
    if (wanted > heap->xFreeBytesRemaining)
        return nullptr;

    BlockLink_t* previous = &heap->xStart;
    BlockLink_t* block = block_of(heap, previous->pxNextFreeBlock);
    while (block->xBlockSize < wanted && block->pxNextFreeBlock != 0) {
        previous = block;
        block = block_of(heap, block->pxNextFreeBlock);
    }
    if (block == heap->pxEnd)
        return nullptr;

    previous->pxNextFreeBlock = block->pxNextFreeBlock;

    if (block->xBlockSize - wanted > kMinimumBlockSize) {
        BlockLink_t* rest = reinterpret_cast<BlockLink_t*>(bytes(block) + wanted);
        rest->xBlockSize = static_cast<uint32_t>(block->xBlockSize - wanted);
        rest->pxNextFreeBlock = 0;
        block->xBlockSize = static_cast<uint32_t>(wanted);
        insert_free(heap, rest);
    }

    heap->xFreeBytesRemaining -= block->xBlockSize;
    if (heap->xFreeBytesRemaining < heap->xMinimumEverFreeBytesRemaining) {
        heap->xMinimumEverFreeBytesRemaining = heap->xFreeBytesRemaining;
    }
    block->xBlockSize |= kAllocatedBit;
    block->pxNextFreeBlock = 0;
    return bytes(block) + kHeaderSize;
}

bool heap_core_is_allocated(const void* payload) {
    const BlockLink_t* block = header_of(payload);
    return (block->xBlockSize & kAllocatedBit) != 0 && block->pxNextFreeBlock == 0;
}

void heap_core_clear_allocated(void* payload) {
    header_of(payload)->xBlockSize &= ~kAllocatedBit;
}

bool heap_core_block_plausible(const HeapCore* heap, const void* payload) {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    if (p < heap->start + kHeaderSize || p >= heap->start + heap->region_size)
        return false;
    uint32_t size = header_of(payload)->xBlockSize & ~kAllocatedBit;
    return size >= kHeaderSize && size < heap->region_size;
}

void heap_core_give(HeapCore* heap, void* payload) {
    BlockLink_t* block = header_of(payload);
    heap->xFreeBytesRemaining += block->xBlockSize;
    memset(payload, 0, block->xBlockSize - kHeaderSize);
    insert_free(heap, block);
}

size_t heap_core_block_size(const void* payload) {
    return header_of(payload)->xBlockSize & ~kAllocatedBit;
}

size_t heap_core_payload_size(const void* payload) {
    return heap_core_block_size(payload) - kHeaderSize;
}

size_t heap_core_free_list(const HeapCore* heap, HeapCoreSpan* out, size_t max) {
    size_t count = 0;
    for (BlockLink_t* block = block_of(heap, heap->xStart.pxNextFreeBlock);
         block != nullptr && block != heap->pxEnd;
         block = block_of(heap, block->pxNextFreeBlock)) {
        if (count < max)
            out[count] = {reinterpret_cast<uintptr_t>(block), block->xBlockSize};
        count++;
    }
    return count;
}

} // namespace memmgr
