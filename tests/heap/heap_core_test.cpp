// The block allocator on its own, over a host buffer of the device's heap size.
#include <core/memmgr_heap_i.h>

#include <vela_poison.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstring>
#include <vector>

using namespace memmgr;

namespace {

// This is 258363 × 8, so in a buffer aligned to 8 nothing is lost to rounding at either end. The
// cases can therefore state free-byte counts exactly, starting from 2066904 - 8 = 2066896.
constexpr size_t kDeviceHeapSize = 2066904;

// Each case starts with one free block covering the whole region. Cases that loop over a table
// call SetUp() again per row, so block addresses and counters do not carry over from the row
// before.
class HeapCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A case may set the heap up again over a buffer the last set-up poisoned.
        if (!buffer.empty())
            vela_unpoison(buffer.data(), buffer.size() * sizeof buffer[0]);
        // Elements of uint64_t give the region an 8-byte-aligned start, and the extra element
        // leaves one word past the heap's end. This writes the whole buffer, so it has to come
        // after the unpoisoning.
        buffer.assign(kDeviceHeapSize / 8 + 1, 0);
        heap_core_init(&heap, buffer.data(), kDeviceHeapSize);
    }

    // The vector's storage goes back to the host allocator after this, and it must not go back
    // with bytes still marked poisoned.
    void TearDown() override { vela_unpoison(buffer.data(), buffer.size() * sizeof buffer[0]); }

    // Lists the free blocks by header address and full block size, header included. The 64 slots
    // are far more than the one or two holes the cases leave, and the resize cuts the vector to
    // the count returned.
    std::vector<HeapCoreSpan> free_list() const {
        std::vector<HeapCoreSpan> spans(64);
        spans.resize(heap_core_free_list(&heap, spans.data(), spans.size()));
        return spans;
    }

    // Bytes the heap keeps poisoned in sanitizer builds, read without a report.
    __attribute__((no_sanitize_address)) static std::vector<uint8_t> peek(const void* p, size_t n) {
        std::vector<uint8_t> out(n);
        // The volatile reads keep the compiler from turning the loop into a memcpy call, which the
        // sanitizer would check even though this function is exempt.
        const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
        for (size_t i = 0; i < n; i++)
            out[i] = b[i];
        return out;
    }

    // Free-list spans carry header addresses while the allocator hands out payload addresses, so
    // comparisons between them go through this step.
    uintptr_t header(const void* payload) const {
        return reinterpret_cast<uintptr_t>(payload) - kHeaderSize;
    }

    std::vector<uint64_t> buffer;
    HeapCore heap;
};

TEST_F(HeapCoreTest, SetUpMakesOneBlockBelowTheEndMarker) {
    // The end marker takes the last header of the region.
    EXPECT_EQ(heap.xFreeBytesRemaining, kDeviceHeapSize - kHeaderSize);
    EXPECT_EQ(heap.xMinimumEverFreeBytesRemaining, kDeviceHeapSize - kHeaderSize);
    auto spans = free_list();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].address, reinterpret_cast<uintptr_t>(buffer.data()));
    EXPECT_EQ(spans[0].size, kDeviceHeapSize - kHeaderSize);
}

// The buffer is 8-aligned, so raw + 3 rounds up to raw + 8. The region ends at raw + 1003, and the
// highest aligned place with room for an 8-byte header is raw + 992, which is 984 bytes above the
// new start.
TEST_F(HeapCoreTest, UnalignedRegionStartIsMovedUpAndShortened) {
    uint8_t* raw = reinterpret_cast<uint8_t*>(buffer.data());
    heap_core_init(&heap, raw + 3, 1000);
    // start moves to raw + 8 (997 bytes left), end marker at raw + 8 + 984.
    EXPECT_EQ(heap.start, raw + 8);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(heap.pxEnd), raw + 8 + 984);
    EXPECT_EQ(heap.xFreeBytesRemaining, 984u);
}

// 1 byte plus the 8-byte header is 9, rounded up to 16. The payload size therefore reads back as
// 8, the room in the block and not the size requested.
TEST_F(HeapCoreTest, OneByteCostsSixteenAlignedBytes) {
    size_t before = heap.xFreeBytesRemaining;
    void* p = heap_core_take(&heap, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(before - heap.xFreeBytesRemaining, 16u);
    EXPECT_EQ(heap_core_block_size(p), 16u);
    EXPECT_EQ(heap_core_payload_size(p), 8u);
    EXPECT_TRUE(heap_core_is_allocated(p));
}

// A refused request must leave the counter alone, which is why the rows can share one heap. The
// last row needs 2066896 + 8 bytes, one header more than is free.
TEST_F(HeapCoreTest, RequestsThatCannotBeServed) {
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {
        {"zero", 0},
        {"top bit of 32", 0x80000000u},
        {"above the free bytes", kDeviceHeapSize},
        {"exactly the free bytes plus the header it needs", kDeviceHeapSize - kHeaderSize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heap_core_take(&heap, c.size), nullptr) << c.name;
        EXPECT_EQ(heap.xFreeBytesRemaining, kDeviceHeapSize - kHeaderSize) << c.name;
    }
    // The largest request that fits takes the whole block.
    void* all = heap_core_take(&heap, kDeviceHeapSize - 2 * kHeaderSize);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(heap.xFreeBytesRemaining, 0u);
    EXPECT_EQ(heap_core_take(&heap, 1), nullptr);
}

// Each 64-byte request makes a 72-byte block, so the two holes add up to 144 free bytes. A request
// for 100 needs 112 in one piece and fails, while another 64 fits a hole exactly.
TEST_F(HeapCoreTest, NoFreeBlockLargeEnoughThoughEnoughFreeBytes) {
    // Two 64-byte holes separated by live blocks: 100 bytes fit in neither.
    void* a = heap_core_take(&heap, 64);
    void* b = heap_core_take(&heap, 8);
    void* c = heap_core_take(&heap, 64);
    // Takes everything left, so the two holes made below are the only free memory and no request
    // can fall through to the tail.
    void* rest = heap_core_take(&heap, heap.xFreeBytesRemaining - kHeaderSize);
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(heap.xFreeBytesRemaining, 0u);
    // Releasing takes two calls throughout these cases: first the allocated mark is cleared, then
    // the block is given back to the free list.
    heap_core_clear_allocated(a);
    heap_core_give(&heap, a);
    heap_core_clear_allocated(c);
    heap_core_give(&heap, c);
    EXPECT_EQ(heap.xFreeBytesRemaining, 144u);
    EXPECT_EQ(heap_core_take(&heap, 100), nullptr);
    EXPECT_NE(heap_core_take(&heap, 64), nullptr);
    (void)b;
}

// A 40-byte hole is a 48-byte block, and a request for 24 needs 32. The 16 left over are not more
// than 16, so the caller gets all 48. With a 48-byte hole the block is 56, and the 24 left over
// become a free block of their own.
TEST_F(HeapCoreTest, SplitOnlyWhenTheRemainderExceedsSixteen) {
    struct Case {
        const char* name;
        size_t hole_payload; // payload of the freed block the request lands in
        size_t request;
        size_t expected_cost;
    } cases[] = {
        {"remainder 16 stays with the block", 40, 24, 48},
        {"remainder 24 is split off", 48, 24, 32},
        {"exact fit", 24, 24, 32},
    };
    for (const Case& c : cases) {
        SetUp();
        void* hole = heap_core_take(&heap, c.hole_payload);
        // A live block above the hole keeps it from merging with the tail on release, which would
        // destroy the size under test.
        void* guard = heap_core_take(&heap, 8);
        heap_core_clear_allocated(hole);
        heap_core_give(&heap, hole);
        size_t before = heap.xFreeBytesRemaining;
        void* p = heap_core_take(&heap, c.request);
        EXPECT_EQ(p, hole) << c.name << ": first fit takes the lowest block";
        EXPECT_EQ(before - heap.xFreeBytesRemaining, c.expected_cost) << c.name;
        EXPECT_EQ(heap_core_block_size(p), c.expected_cost) << c.name;
        (void)guard;
    }
}

// The blocks cost 112 and 208 bytes with headers, and either order must leave one 320-byte hole.
// The guard's own block is 16 bytes, so the tail's header lies 16 above the guard's.
TEST_F(HeapCoreTest, AdjacentBlocksCoalesceInEitherOrder) {
    struct Case {
        const char* name;
        int first; // index of the block freed first
    } cases[] = {{"lower first", 0}, {"upper first", 1}};
    for (const Case& c : cases) {
        SetUp();
        void* blocks[2] = {heap_core_take(&heap, 100), heap_core_take(&heap, 200)};
        void* guard = heap_core_take(&heap, 8);
        for (int i : {c.first, 1 - c.first}) {
            heap_core_clear_allocated(blocks[i]);
            heap_core_give(&heap, blocks[i]);
        }
        auto spans = free_list();
        ASSERT_EQ(spans.size(), 2u) << c.name;
        EXPECT_EQ(spans[0].address, header(blocks[0])) << c.name;
        EXPECT_EQ(spans[0].size, 112u + 208u) << c.name;
        EXPECT_EQ(spans[1].address, header(guard) + 16) << c.name;
        (void)guard;
    }
}

// Releasing b last makes it close the gap between two free neighbours, so a single release has to
// merge in both directions.
TEST_F(HeapCoreTest, MiddleBlockJoinsBothNeighboursAndTheTail) {
    void* a = heap_core_take(&heap, 16);
    void* b = heap_core_take(&heap, 16);
    void* c = heap_core_take(&heap, 16);
    for (void* p : {a, c, b}) {
        heap_core_clear_allocated(p);
        heap_core_give(&heap, p);
    }
    // c merged with the tail; b then joins a below and c (with the tail) above.
    auto spans = free_list();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].size, kDeviceHeapSize - kHeaderSize);
}

TEST_F(HeapCoreTest, ReleaseWipesAndMarksFree) {
    auto* p = static_cast<uint8_t*>(heap_core_take(&heap, 40));
    // The buffer starts out as zeros, so without this pattern the check below would pass even if
    // release wiped nothing.
    std::memset(p, 0xA5, 40);
    heap_core_clear_allocated(p);
    EXPECT_FALSE(heap_core_is_allocated(p));
    heap_core_give(&heap, p);
    // The header of a free block links onward, so a second release is recognised.
    EXPECT_FALSE(heap_core_is_allocated(p));
    auto wiped = peek(p, 40);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(wiped[i], 0) << "byte " << i;
}

TEST_F(HeapCoreTest, AHeaderSwallowedByAMergeIsWiped) {
    // Two 16-byte blocks merge into one 32-byte free block whose payload holds the upper
    // block's old header at offset 8, whichever of the two merges into the other.
    struct Case {
        const char* name;
        int first; // index of the block released first
    } cases[] = {{"upper joins the lower", 0}, {"lower takes in the upper", 1}};
    for (const Case& c : cases) {
        SetUp();
        void* blocks[2] = {heap_core_take(&heap, 1), heap_core_take(&heap, 1)};
        void* guard = heap_core_take(&heap, 8);
        for (int i : {c.first, 1 - c.first}) {
            heap_core_clear_allocated(blocks[i]);
            heap_core_give(&heap, blocks[i]);
        }
        auto spans = free_list();
        ASSERT_EQ(spans[0].address, header(blocks[0])) << c.name;
        ASSERT_EQ(spans[0].size, 32u) << c.name;
        // The 24 bytes are the lower block's 8 payload bytes, the upper block's old header and its
        // 8 payload bytes.
        auto payload = peek(blocks[0], 24);
        for (int i = 0; i < 24; i++)
            EXPECT_EQ(payload[i], 0) << c.name << ": byte " << i;
        (void)guard;
    }
}

// 13 bytes plus the header round up to a 24-byte block with a 16-byte payload, which leaves slack
// at offsets 13 to 15. The sanitizer can close part of an 8-byte group only from its end, which
// suits slack that follows the requested bytes.
TEST_F(HeapCoreTest, SanitizerBuildsCloseHeadersFreeBytesAndSlack) {
#if defined(__SANITIZE_ADDRESS__)
    auto poisoned = [](const void* p) { return __asan_address_is_poisoned(p) != 0; };
    auto* p = static_cast<uint8_t*>(heap_core_take(&heap, 13));
    auto* next_free = p + 16; // the rest of the region, split off after 8 + 16 bytes
    EXPECT_FALSE(poisoned(p));
    EXPECT_FALSE(poisoned(p + 12)) << "last requested byte";
    EXPECT_TRUE(poisoned(p + 13)) << "first byte of slack";
    EXPECT_TRUE(poisoned(p + 15)) << "last byte of slack";
    EXPECT_TRUE(poisoned(p - 8)) << "own header";
    EXPECT_TRUE(poisoned(next_free)) << "header of the free block above";
    EXPECT_TRUE(poisoned(next_free + 8)) << "free payload";
    // Reading the header through the allocator leaves it closed.
    EXPECT_EQ(heap_core_block_size(p), 24u);
    EXPECT_TRUE(poisoned(p - 8));
    heap_core_clear_allocated(p);
    heap_core_give(&heap, p);
    EXPECT_TRUE(poisoned(p)) << "released payload";
    EXPECT_TRUE(poisoned(p - 8));
#else
    GTEST_SKIP() << "poisoning exists only in the address-sanitizer build (host-asan preset)";
#endif
}

// The seven requests cost 1240 bytes in all; 9 bytes, for example, become 17 with the header and
// round up to 24. Releasing them brings the free count back, but the minimum stays at its lowest
// point.
TEST_F(HeapCoreTest, FreeingEverythingRestoresFreeBytesAndKeepsLowWaterMark) {
    size_t initial = heap.xFreeBytesRemaining;
    std::vector<void*> blocks;
    for (size_t size : {1, 7, 8, 9, 100, 1000, 33})
        blocks.push_back(heap_core_take(&heap, size));
    size_t low = heap.xFreeBytesRemaining;
    EXPECT_EQ(initial - low, 16u + 16u + 16u + 24u + 112u + 1008u + 48u);
    for (void* p : blocks) {
        heap_core_clear_allocated(p);
        heap_core_give(&heap, p);
    }
    EXPECT_EQ(heap.xFreeBytesRemaining, initial);
    EXPECT_EQ(heap.xMinimumEverFreeBytesRemaining, low);
    EXPECT_EQ(free_list().size(), 1u);
}

// The array lies outside the heap's region, so its address alone rules it out. A payload at
// heap.start would put its header 8 bytes below the region.
TEST_F(HeapCoreTest, PlausibilityOfForeignPointers) {
    void* p = heap_core_take(&heap, 8);
    EXPECT_TRUE(heap_core_block_plausible(&heap, p));
    uint64_t outside[4] = {0, 0x80000010u, 0, 0};
    EXPECT_FALSE(heap_core_block_plausible(&heap, &outside[1]));
    EXPECT_FALSE(heap_core_block_plausible(&heap, heap.start)) << "no room for a header";
}

} // namespace
