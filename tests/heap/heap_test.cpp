// The core heap on the simulated device: the C allocation functions, figures, accounting, and
// the crashes of misuse.
#include <vela_test.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>

#include <vela_hal_interrupt.h>

#include <sim/boot.h>
#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// The firmware's own allocation functions (the build renames them in firmware objects).
extern "C" {
void* vela_fw_malloc(size_t size);
void vela_fw_free(void* ptr);
void* vela_fw_calloc(size_t count, size_t size);
void* vela_fw_realloc(void* ptr, size_t size);
char* vela_fw_strdup(const char* s);
void* vela_fw__Znwm(size_t size);
void vela_fw__ZdlPv(void* ptr);
void* vela_fw__ZnwmSt11align_val_t(size_t size, size_t align);
void vela_fw__ZdlPvSt11align_val_t(void* ptr, size_t align);
}

namespace {

using vela_test::boot_with_body;

constexpr size_t kDeviceHeapSize = 2066904;
constexpr int kLptim1Irq = 67; // a line no model drives

void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until);
}

// Reads past a request too: the heap poisons the slack in sanitizer builds.
__attribute__((no_sanitize_address)) bool all_zero(const void* p, size_t n) {
    const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

TEST(Heap, RegionHasTheDeviceSize) {
    size_t total = 0;
    auto r = boot_with_body([&] { total = xPortGetTotalHeapSize(); });
    expect_body_done(r);
    EXPECT_EQ(total, kDeviceHeapSize);
}

TEST(Heap, TotalNeedsTheHeapSetUp) {
    // No allocation yet (not even vela_init's): the total is a failed check.
    size_t free_before = 1;
    bool returned = false;
    sim::BootOptions options;
    options.entry = [&] {
        free_before = xPortGetFreeHeapSize();
        xPortGetTotalHeapSize();
        returned = true;
    };
    sim::BootResult r = sim::boot_run(options);
    EXPECT_FALSE(returned);
    EXPECT_EQ(free_before, 0u);
    EXPECT_EQ(r.reason, sim::EndReason::Reset) << r.message;
    // The crash state holds the code of a failed check.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(__vela_check_message), 2u);
}

TEST(Heap, OneByteCostsSixteenZeroedAlignedBytes) {
    size_t cost = 0, given_back = 0;
    uintptr_t address = 0;
    bool zeroed = false;
    auto r = boot_with_body([&] {
        // A used block first, so that the new one lands in memory that held data.
        char* used = static_cast<char*>(vela_fw_malloc(8));
        std::memset(used, 0x5A, 8);
        vela_fw_free(used);

        size_t before = xPortGetFreeHeapSize();
        uint8_t* p = static_cast<uint8_t*>(vela_fw_malloc(1));
        cost = before - xPortGetFreeHeapSize();
        address = reinterpret_cast<uintptr_t>(p);
        zeroed = all_zero(p, 8);
        vela_fw_free(p);
        given_back = xPortGetFreeHeapSize() - (before - cost);
    });
    expect_body_done(r);
    EXPECT_EQ(cost, 16u);
    EXPECT_EQ(given_back, 16u);
    EXPECT_EQ(address % 8, 0u);
    EXPECT_TRUE(zeroed);
}

TEST(Heap, AdjacentBlocksCoalesceInEitherOrder) {
    // Two neighbours of 112 and 208 bytes merge into one 320-byte block, which a request of
    // 312 bytes then takes at the lower address.
    std::string results;
    auto r = boot_with_body([&] {
        for (bool lower_first : {true, false}) {
            void* a = vela_fw_malloc(100);
            void* b = vela_fw_malloc(200);
            void* guard = vela_fw_malloc(8);
            vela_fw_free(lower_first ? a : b);
            vela_fw_free(lower_first ? b : a);
            void* merged = vela_fw_malloc(312);
            results += merged == a ? "merged " : "apart ";
            vela_fw_free(merged);
            vela_fw_free(guard);
        }
    });
    expect_body_done(r);
    EXPECT_EQ(results, "merged merged ");
}

TEST(Heap, ReallocCopiesOnlyTheOldPayload) {
    bool kept = false, zero_beyond = false, zero_size_null = false;
    size_t leaked = 1;
    auto r = boot_with_body([&] {
        size_t before = xPortGetFreeHeapSize();
        uint8_t* p = static_cast<uint8_t*>(vela_fw_malloc(10));
        std::memset(p, 0xAB, 10);
        uint8_t* q = static_cast<uint8_t*>(vela_fw_realloc(p, 100));
        kept = q != p;
        for (int i = 0; i < 10; i++)
            kept = kept && q[i] == 0xAB;
        zero_beyond = all_zero(q + 10, 90);
        zero_size_null = vela_fw_realloc(q, 0) == nullptr;
        leaked = before - xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(zero_beyond);
    EXPECT_TRUE(zero_size_null);
    EXPECT_EQ(leaked, 0u);
}

TEST(Heap, ReallocAfterAMergeHandsOutZerosPastTheOldPayload) {
    // Two 16-byte blocks freed in order merge into one 32-byte block; the second block's header
    // sits inside it at payload offset 8. malloc(10) takes the merged block whole (a split would
    // leave only 8 bytes), so realloc copies its 24-byte payload: every byte past the 10 written
    // must be zero, byte 12 (where the swallowed header kept its size) included.
    uint8_t grown[100] = {};
    bool same_block = false;
    auto r = boot_with_body([&] {
        void* a = vela_fw_malloc(1);
        void* b = vela_fw_malloc(1);
        void* guard = vela_fw_malloc(8);
        vela_fw_free(a);
        vela_fw_free(b);
        uint8_t* p = static_cast<uint8_t*>(vela_fw_malloc(10));
        same_block = p == a;
        std::memset(p, 0xC3, 10);
        uint8_t* q = static_cast<uint8_t*>(vela_fw_realloc(p, 100));
        std::memcpy(grown, q, sizeof grown);
        vela_fw_free(q);
        vela_fw_free(guard);
    });
    expect_body_done(r);
    EXPECT_TRUE(same_block);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(grown[i], 0xC3) << "byte " << i;
    for (int i = 10; i < 100; i++)
        EXPECT_EQ(grown[i], 0) << "byte " << i;
}

TEST(Heap, FreeingEverythingRestoresTheFigureAndKeepsTheLowWaterMark) {
    size_t before = 0, after = 0, low = 0, low_before = 0;
    auto r = boot_with_body([&] {
        before = xPortGetFreeHeapSize();
        low_before = xPortGetMinimumEverFreeHeapSize();
        void* big = vela_fw_malloc(100000);
        void* small = vela_fw_calloc(10, 10);
        char* text = vela_fw_strdup("heap");
        vela_fw_free(text);
        vela_fw_free(small);
        vela_fw_free(big);
        after = xPortGetFreeHeapSize();
        low = xPortGetMinimumEverFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_EQ(after, before);
    EXPECT_LT(low, low_before);
    EXPECT_EQ(low, before - (100000 + 8) - (104 + 8) - 16);
}

TEST(Heap, CallocStrdupAndPoolGiveZeroedCopies) {
    bool calloc_zeroed = false, pool_zeroed = false;
    std::string copy;
    size_t pool_cost = 0;
    auto r = boot_with_body([&] {
        void* c = vela_fw_calloc(7, 9);
        calloc_zeroed = all_zero(c, 63);
        char* s = vela_fw_strdup("persistent");
        copy = s;
        size_t before = xPortGetFreeHeapSize();
        void* pool = memmgr_alloc_from_pool(40);
        pool_cost = before - xPortGetFreeHeapSize();
        pool_zeroed = all_zero(pool, 40);
        vela_fw_free(s);
        vela_fw_free(c);
    });
    expect_body_done(r);
    EXPECT_TRUE(calloc_zeroed);
    EXPECT_TRUE(pool_zeroed);
    EXPECT_EQ(copy, "persistent");
    EXPECT_EQ(pool_cost, 48u) << "no separate pool: the heap serves it";
}

TEST(Heap, NewAndDeleteUseTheSameHeap) {
    size_t cost = 0, after_delete = 1, aligned_cost = 0;
    uintptr_t aligned = 1;
    auto r = boot_with_body([&] {
        size_t before = xPortGetFreeHeapSize();
        void* p = vela_fw__Znwm(24);
        cost = before - xPortGetFreeHeapSize();
        vela_fw__ZdlPv(p);
        after_delete = before - xPortGetFreeHeapSize();
        void* a = vela_fw__ZnwmSt11align_val_t(32, 64);
        aligned = reinterpret_cast<uintptr_t>(a) % 64;
        aligned_cost = before - xPortGetFreeHeapSize();
        vela_fw__ZdlPvSt11align_val_t(a, 64);
        after_delete += before - xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_EQ(cost, 32u);
    EXPECT_EQ(after_delete, 0u);
    EXPECT_EQ(aligned, 0u);
    EXPECT_EQ(aligned_cost, 32u + 64u + 8u);
}

// ---- per-thread accounting ---------------------------------------------------------------------

struct TraceResult {
    size_t untraced = 0, traced = 0, after_other_free = 0, after_disable = 0;
};

void* shared_block = nullptr;

int32_t free_shared(void*) {
    vela_fw_free(shared_block);
    return 0;
}

TEST(HeapTrace, CountsWhatTheThreadStillHolds) {
    TraceResult t;
    auto r = boot_with_body([&] {
        VelaThreadId self = vela_thread_get_current_id();
        t.untraced = memmgr_heap_get_thread_memory(self);
        memmgr_heap_enable_thread_trace(self);
        void* hundred = vela_fw_malloc(100);
        void* twenty_eight = vela_fw_malloc(28);
        vela_fw_free(twenty_eight);
        t.traced = memmgr_heap_get_thread_memory(self);

        // Freed by another thread: no longer held.
        shared_block = vela_fw_malloc(50);
        VelaThread* other = vela_thread_alloc_ex("Other", 1024, free_shared, nullptr);
        vela_thread_start(other);
        vela_thread_join(other);
        vela_thread_free(other);
        t.after_other_free = memmgr_heap_get_thread_memory(self);

        memmgr_heap_disable_thread_trace(self);
        t.after_disable = memmgr_heap_get_thread_memory(self);
        vela_fw_free(hundred);
    });
    expect_body_done(r);
    EXPECT_EQ(t.untraced, SIZE_MAX);
    EXPECT_EQ(t.traced, 100u);
    EXPECT_EQ(t.after_other_free, 100u);
    EXPECT_EQ(t.after_disable, SIZE_MAX);
}

// ---- misuse: each case is its own boot ---------------------------------------------------------

struct CrashCase {
    const char* name;
    void (*body)();
    const char* message;
    bool in_isr;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

void isr_malloc(void*) {
    vela_fw_malloc(8);
}
void* isr_block = nullptr;
void isr_free(void*) {
    vela_fw_free(isr_block);
}

const CrashCase kCrashCases[] = {
    {"MallocZero", [] { vela_fw_malloc(0); }, "malloc(0)", false},
    {"MoreThanTheFreeBytes", [] { vela_fw_malloc(kDeviceHeapSize); }, "out of memory", false},
    {"TopBitSet", [] { vela_fw_malloc(SIZE_MAX); }, "out of memory", false},
    {"NoBlockLargeEnough",
     [] {
         // Enough free bytes in total, but split in two by a live block.
         size_t half = xPortGetFreeHeapSize() / 2;
         void* a = vela_fw_malloc(half);
         vela_fw_malloc(8);
         vela_fw_free(a);
         vela_fw_malloc(half + 64);
     },
     "out of memory",
     false},
    {"CallocProductOver32Bits", [] { vela_fw_calloc(0x10000, 0x10001); }, "out of memory", false},
    {"DoubleFree",
     [] {
         void* p = vela_fw_malloc(32);
         vela_fw_free(p);
         vela_fw_free(p);
     },
     "FreeRTOS Assert",
     false},
    {"FreeOfAnInteriorPointer",
     [] {
         char* p = static_cast<char*>(vela_fw_malloc(64));
         vela_fw_free(p + 16);
     },
     "FreeRTOS Assert",
     false},
    {"StrdupOfNull", [] { vela_fw_strdup(nullptr); }, "vela_check failed", false},
    {"TraceEnabledTwice",
     [] {
         memmgr_heap_enable_thread_trace(vela_thread_get_current_id());
         memmgr_heap_enable_thread_trace(vela_thread_get_current_id());
     },
     "vela_check failed",
     false},
    {"TraceDisabledUntraced",
     [] { memmgr_heap_disable_thread_trace(vela_thread_get_current_id()); },
     "vela_check failed",
     false},
    {"MallocInInterrupt",
     [] {
         vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, isr_malloc, nullptr);
         sim::irq_pend(kLptim1Irq);
     },
     "memmgt in ISR",
     true},
    {"FreeInInterrupt",
     [] {
         isr_block = vela_fw_malloc(8);
         vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, isr_free, nullptr);
         sim::irq_pend(kLptim1Irq);
     },
     "memmgt in ISR",
     true},
};

class HeapCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(HeapCrash, CrashesWithItsText) {
    const CrashCase& c = GetParam();
    auto r = boot_with_body([&] {
        c.body();
        // An interrupt is taken at the next preemption point at the latest.
        vela_thread_yield();
    });
    EXPECT_TRUE(vela_test::crashed_with(r, c.message, c.in_isr ? "ISR LPTIM1" : "Test")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    HeapCrash,
    ::testing::ValuesIn(kCrashCases),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// Misuse inside the core heap that only the address sanitizer sees: the heap poisons what no
// caller owns, so the access itself is the report (the child process of a death test dies of it).
struct SanitizerCase {
    const char* name;
    void (*body)();
    const char* report; // what the sanitizer prints about the access
};

// Volatile: the compiler must keep the stray accesses.
volatile uint8_t g_sink;

const SanitizerCase kSanitizerCases[] = {
    {"OneByteOverrunIntoTheSlack",
     [] {
         // strdup's one-byte-short twin: 5 bytes asked for, the terminator written past them.
         auto* p = static_cast<volatile uint8_t*>(vela_fw_malloc(5));
         p[5] = 0;
     },
     "WRITE of size 1"},
    {"OneByteOverrunIntoTheNextHeader",
     [] {
         auto* p = static_cast<volatile uint8_t*>(vela_fw_malloc(8));
         void* next = vela_fw_malloc(8);
         (void)next;
         p[8] = 0x55;
     },
     "WRITE of size 1"},
    {"ReadAfterFree",
     [] {
         auto* p = static_cast<volatile uint8_t*>(vela_fw_malloc(32));
         vela_fw_free(const_cast<uint8_t*>(p));
         g_sink = p[4];
     },
     "READ of size 1"},
};

void PrintTo(const SanitizerCase& c, std::ostream* os) {
    *os << c.name;
}

class HeapSanitizer : public ::testing::TestWithParam<SanitizerCase> {};

TEST_P(HeapSanitizer, ReportsTheStrayAccess) {
#if defined(__SANITIZE_ADDRESS__)
    static SanitizerCase c;
    c = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto r = boot_with_body([] { c.body(); });
            (void)r;
        },
        std::string("AddressSanitizer: use-after-poison on address 0x[0-9a-f]+.*") + c.report);
#else
    GTEST_SKIP() << "needs the address-sanitizer build (host-asan preset)";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    HeapSanitizer,
    ::testing::ValuesIn(kSanitizerCases),
    [](const ::testing::TestParamInfo<SanitizerCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
