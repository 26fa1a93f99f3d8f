// Races between firmware flows that share RAM, tried under many seeded interleavings (see
// race_seeds.h).
#include <race_seeds.h>
#include <vela_test.h>
#include <vela_test_child.h>

#include <core/event_loop.h>
#include <core/thread.h>
#include <ram_rmw.h>
#include <vela_hal_interrupt.h>
#include <workload.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using race::failing_seeds;
using race::join;
using race::kClean;
using race::kCrashed;
using race::kOther;
using race::kRaced;
using race::Verdict;
using race::verdict_of;
using vela_test::boot_with_body;
using vela_test::in_child;

extern "C" void* pvPortMalloc(size_t size);
extern "C" void vPortFree(void* p);

namespace {

// ---- the core heap: a higher-priority thread allocates while a lower one is inside the heap ----

struct HeapShared {
    volatile bool stop = false;
    unsigned overlaps = 0;
};
HeapShared g_heap;

// Fills a fresh block with its owner's byte, gives others a chance, checks nobody else wrote it.
void churn_once(size_t size, uint8_t mark) {
    auto* p = static_cast<uint8_t*>(pvPortMalloc(size));
    std::memset(p, mark, size);
    auto* q = static_cast<uint8_t*>(pvPortMalloc(size / 2 + 8));
    std::memset(q, mark ^ 0xFF, size / 2 + 8);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != mark) {
            ++g_heap.overlaps;
            break;
        }
    }
    vPortFree(q);
    vPortFree(p);
}

int32_t high_heap_user(void*) {
    uint8_t mark = 0x10;
    while (!g_heap.stop) {
        vTaskDelay(1); // woken by the tick: preempts the low thread wherever it is
        for (size_t n = 24; n <= 72; n += 16)
            churn_once(n, mark++);
    }
    return 0;
}

Verdict heap_scenario(vela_test::Options o) {
    auto r = boot_with_body(
        [] {
            VelaThread* high = vela_thread_alloc_ex("High", 2048, high_heap_user, nullptr);
            vela_thread_set_priority(high, VelaThreadPriorityHigh);
            vela_thread_start(high);
            const TickType_t end = xTaskGetTickCount() + 30;
            size_t n = 16;
            while (xTaskGetTickCount() < end) {
                churn_once(n, 0xA5);
                n = n >= 120 ? 16 : n + 8;
            }
            g_heap.stop = true;
            vela_thread_join(high);
            vela_thread_free(high);
        },
        o);
    return verdict_of(r, g_heap.overlaps);
}

} // namespace

// The heap suspends the scheduler around its list work; without it, the high thread's
// allocations run inside the low thread's and hand out overlapping blocks (or break the list).
TEST(Race, HeapHoldsUnderPreemptionInEverySeed) {
    auto failing = failing_seeds(12, heap_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 overlap, 2 crash, 3 other):" << join(failing);
}

namespace {

// ---- the event loop's custom events: an interrupt posts while the owner drains them ----

// Each post is a bit of its own in a "hardware" status word; the handler takes (reads and
// clears) what is there and posts it, as a driver does with a peripheral's event flags. The
// model posts a bit only while the owner has received every earlier post of it, so nothing
// merges on the way: a bit still outstanding when the posts end was lost.
struct LoopShared {
    VelaEventLoop* loop = nullptr;
    uint32_t status = 0;      // set by the model's events
    uint32_t outstanding = 0; // posted, not yet received
    unsigned posts = 0;
    bool posting_done = false;
};
LoopShared g_loop;

constexpr unsigned kLoopPosts = 1500;

void post_from_isr(void*) {
    const uint32_t events = g_loop.status;
    g_loop.status = 0;
    vela_event_loop_set_custom_event(g_loop.loop, events);
}

void on_custom(uint32_t events, void*) {
    g_loop.outstanding &= ~events;
    if (g_loop.posting_done && g_loop.outstanding == 0)
        vela_event_loop_stop(g_loop.loop);
}

// The next post, at a step that walks over the owner's whole pass (at the reset clock, a post
// takes the owner on the order of 100 us to drain): from inside the pass the last post began to
// well after the owner is back waiting.
void schedule_post() {
    const unsigned n = g_loop.posts;
    const sim::Time step = 20 * sim::kUs + (n * 7919u) % (200 * sim::kUs);
    sim::after(step, [] {
        uint32_t free_bits = ~g_loop.outstanding;
        if (free_bits != 0) {
            const uint32_t bit = free_bits & (~free_bits + 1);
            g_loop.outstanding |= bit;
            g_loop.status |= bit;
            ++g_loop.posts;
            g_loop.posting_done = g_loop.posts == kLoopPosts;
            sim::irq_pend(61);
        }
        if (!g_loop.posting_done)
            schedule_post();
    });
}

Verdict loop_scenario(vela_test::Options o) {
    o.boot.time_limit_s = 0.5; // a lost post leaves the loop waiting for ever
    auto r = boot_with_body(
        [] {
            g_loop.loop = vela_event_loop_alloc();
            vela_event_loop_set_custom_event_callback(g_loop.loop, on_custom, nullptr);
            vela_hal_interrupt_set_isr_ex(
                VelaHalInterruptIdUsart1, VelaHalInterruptPriorityNormal, post_from_isr, nullptr);
            schedule_post();
            vela_event_loop_run(g_loop.loop);
            vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart1, nullptr, nullptr);
            vela_event_loop_free(g_loop.loop);
        },
        o);
    if (r.boot.reason == sim::EndReason::TimeLimit)
        return kRaced;
    return verdict_of(r, 0);
}

} // namespace

// Every custom event posted from an interrupt reaches the owner's callback, whatever point of
// its pass the interrupt lands on.
TEST(Race, CustomEventsPostedFromAnInterruptAreNeverLost) {
    auto failing = failing_seeds(12, loop_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 lost, 2 crash, 3 other):" << join(failing);
}

namespace {

// ---- a RAM increment in firmware code, and an interrupt that increments the same word ----

struct RmwShared {
    volatile uint32_t word = 0;
    uint32_t handled = 0;
};
RmwShared g_rmw;

constexpr uint32_t kIncrements = 4000;

void increment_from_isr(void*) {
    g_rmw.word = g_rmw.word + 1;
    ++g_rmw.handled;
}

// Increments the handler's writes lost under the thread's (255 when the boot went wrong).
int lost_increments(vela_test::Options o) {
    auto r = boot_with_body(
        [] {
            vela_hal_interrupt_set_isr_ex(
                VelaHalInterruptIdUsart1,
                VelaHalInterruptPriorityNormal,
                increment_from_isr,
                nullptr);
            for (unsigned k = 0; k < 300; ++k)
                sim::after(50 * sim::kUs + k * 13007, [] { sim::irq_pend(61); });
            race_ram_increment(&g_rmw.word, kIncrements);
            vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart1, nullptr, nullptr);
        },
        o);
    if (!r.body_returned || vela_test::crash_of(r.log).found || g_rmw.handled == 0)
        return 255;
    const uint32_t expected = kIncrements + g_rmw.handled;
    return expected > g_rmw.word ? static_cast<int>(expected - g_rmw.word) : 0;
}

} // namespace

// The thread's load and store of one increment share a basic block: without a seed interrupts
// are taken at block boundaries and no increment is lost; seeds let an interrupt land between
// the load and the store, and the handler's increment is overwritten in some of them.
TEST(Race, RamIncrementIsSplitBetweenItsLoadAndStoreInSomeSeeds) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer build takes interrupts between basic blocks only";
#endif
    std::vector<std::string> split;
    std::string errors;
    int unseeded = -1;
    for (int seed = -1; seed < 12; ++seed) {
        const int lost = in_child([seed] {
            vela_test::Options o;
            if (seed >= 0)
                o.boot.settings["cpu.jitter_seed"] = std::to_string(seed);
            return lost_increments(o);
        });
        if (lost < 0 || lost == 255)
            errors += " " + std::to_string(seed);
        else if (seed < 0)
            unseeded = lost;
        else if (lost > 0)
            split.push_back(std::to_string(seed) + ":" + std::to_string(lost));
    }
    EXPECT_TRUE(errors.empty()) << "boots that went wrong (seed -1: none):" << errors;
    EXPECT_EQ(unseeded, 0) << "an interrupt between blocks cannot split the increment";
    EXPECT_FALSE(split.empty()) << "no seed let an interrupt land between a load and its store";
    std::printf(
        "seeds (lost increments) where the handler's increment was lost:%s\n", join(split).c_str());
}

// A spin on the kernel's tick count (RAM the SysTick handler moves) advances device time and
// ends after the ticks it waits for.
TEST(Spin, OnTheTickCountEndsAfterTheTicks) {
    sim::Time spent = 0;
    uint32_t polls = 0;
    auto r = boot_with_body([&] {
        vTaskDelay(1); // start at a tick
        const TickType_t t0 = xTaskGetTickCount();
        const sim::Time s0 = sim::now();
        polls = workload_spin_until_tick(t0 + 10);
        spent = sim::now() - s0;
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_GT(polls, 10u);
    // ten 1 ms tick periods, less what the start took after its tick, plus a few blocks
    EXPECT_GE(spent, 9 * sim::kMs);
    EXPECT_LE(spent, 10 * sim::kMs + 20 * sim::kUs);
}
