// Threads: life cycle, reaper, application ids, stack sizes, delays, thread flags, misuse.
#include <vela_test.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>

#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>

#include <vela_reg.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>
#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vela_test::boot_with_body;
using vela_test::crashed_with;

// Uses EXPECT rather than ASSERT, so a failed boot still lets the caller's own expectations run
// and report. A body that never returned prints the boot message and the whole log.
void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until);
}

// Goes from the running thread to its id and from there to the name. Both steps can yield null,
// and the fallback keeps a null pointer out of the std::string constructor.
std::string current_name() {
    VelaThread* t = vela_thread_get_current();
    const char* n = t ? vela_thread_get_name(vela_thread_get_id(t)) : nullptr;
    return n ? n : "(none)";
}

// There is no default label: a value outside the four states leaves the switch and gives "?",
// which then shows up in the recorded trace instead of being lost.
const char* state_name(VelaThreadState s) {
    switch (s) {
    case VelaThreadStateStopped:
        return "Stopped";
    case VelaThreadStateStopping:
        return "Stopping";
    case VelaThreadStateStarting:
        return "Starting";
    case VelaThreadStateRunning:
        return "Running";
    }
    return "?";
}

// ---- life cycle -------------------------------------------------------------------------------

struct Trace {
    std::vector<std::string> events; // "<state>@<thread that ran the callback>"
    // Incremented by counting_body at each start, so it also decides the return code of that run.
    int runs = 0;
};

// Returns 41 on the first run and 42 on the second, so a return code left over from an earlier run
// can be told from a fresh one. The context is dereferenced without a check: the tests that pass
// nullptr, or set no context, are those in which the thread never gets to run.
int32_t counting_body(void* context) {
    Trace* trace = static_cast<Trace*>(context);
    trace->runs++;
    return 40 + trace->runs;
}

// The name recorded is that of the thread executing the callback, not of the thread whose state
// changes. That is how one trace shows a start reported by the caller and a stop reported by
// another thread.
void tracing_state_callback(VelaThread* thread, VelaThreadState state, void* context) {
    Trace* trace = static_cast<Trace*>(context);
    trace->events.push_back(std::string(state_name(state)) + "@" + current_name());
}

TEST(Thread, StartJoinRestartReportsEveryStateOnTheRightThread) {
    Trace trace;
    int32_t first = 0, second = 0;
    // Starts as Running, so the Stopped expectation cannot pass unless the body really stored a
    // state.
    VelaThreadState after_join = VelaThreadStateRunning;
    auto r = boot_with_body([&] {
        VelaThread* t = vela_thread_alloc_ex("Worker", 1024, counting_body, &trace);
        vela_thread_set_state_callback(t, tracing_state_callback);
        vela_thread_set_state_context(t, &trace);
        vela_thread_start(t);
        // The join comes before the return code is read and before the second start because both
        // are checked to happen only on a stopped thread.
        EXPECT_TRUE(vela_thread_join(t));
        after_join = vela_thread_get_state(t);
        first = vela_thread_get_return_code(t);
        vela_thread_start(t);
        vela_thread_join(t);
        second = vela_thread_get_return_code(t);
        vela_thread_free(t);
    });
    expect_body_done(r);
    EXPECT_EQ(after_join, VelaThreadStateStopped);
    EXPECT_EQ(first, 41);
    EXPECT_EQ(second, 42);
    // One run gives four events on three threads: the caller reports Starting, the worker reports
    // Running and Stopping, and Init reports Stopped once the worker is finished. The restart must
    // repeat them exactly, eight events in all.
    const std::vector<std::string> once = {
        "Starting@Test", "Running@Worker", "Stopping@Worker", "Stopped@Init"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(trace.events, twice);
}

// The null context is harmless because the body is never entered. Equal tick counts around the
// join show that it did not sleep while waiting for a stop that would never come.
TEST(Thread, JoinOfANeverStartedThreadReturnsAtOnce) {
    uint32_t before = 0, after = 0;
    bool joined = false;
    auto r = boot_with_body([&] {
        VelaThread* t = vela_thread_alloc_ex("Idle", 1024, counting_body, nullptr);
        before = vela_get_tick();
        joined = vela_thread_join(t);
        after = vela_get_tick();
        vela_thread_free(t);
    });
    expect_body_done(r);
    EXPECT_TRUE(joined);
    EXPECT_EQ(before, after);
}

// A state callback may free its thread at Stopped; the reaper must not touch it afterwards and
// keeps serving other threads.
void freeing_state_callback(VelaThread* thread, VelaThreadState state, void* context) {
    // Earlier states are ignored because freeing is only accepted on a stopped thread.
    if (state == VelaThreadStateStopped) {
        // The flag is raised after the free, so a poller that sees it knows the memory has already
        // been given back. The context points to a variable of the test, not into the thread, and
        // so stays valid after this call.
        vela_thread_free(thread);
        *static_cast<bool*>(context) = true;
    }
}

int32_t flag_body(void* context) {
    *static_cast<bool*>(context) = true;
    return 0;
}

// The body cannot join here, since the thread object disappears from under it; it polls a flag
// instead. Equal free heap before the allocation and after the flag shows that the thread's memory
// all came back.
TEST(Thread, StateCallbackFreeingItsThreadLeavesTheReaperWorking) {
    size_t heap_before = 0, heap_after = 0;
    bool freed = false, ran = false, other_ran = false;
    auto r = boot_with_body([&] {
        heap_before = xPortGetFreeHeapSize();
        VelaThread* t = vela_thread_alloc_ex("SelfFree", 1024, flag_body, &ran);
        vela_thread_set_state_callback(t, freeing_state_callback);
        vela_thread_set_state_context(t, &freed);
        vela_thread_start(t);
        // Normal priority like us: let it run, finish and be reaped.
        while (!freed)
            vela_delay_tick(1);
        heap_after = xPortGetFreeHeapSize();

        // A second, ordinary thread goes through the full cycle. Its join and free need it to
        // reach Stopped, which depends on the reaper having survived the first thread's
        // disappearance.
        VelaThread* other = vela_thread_alloc_ex("Other", 1024, flag_body, &other_ran);
        vela_thread_start(other);
        vela_thread_join(other);
        vela_thread_free(other);
    });
    expect_body_done(r);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(freed);
    EXPECT_TRUE(other_ran);
    EXPECT_EQ(heap_after, heap_before);
}

// ---- application ids --------------------------------------------------------------------------

struct AppIds {
    std::string before_scheduler, test, child_of_gui, child_of_raw_task, raw_task, null_id;
};

// A thread's id is in its task-local slot only while it runs: each thread reports its own.
int32_t report_own_appid(void* context) {
    *static_cast<std::string*>(context) = vela_thread_get_appid(vela_thread_get_current_id());
    return 0;
}

// The child gets no application id of its own, so what it reports comes from whichever thread or
// task calls this function. Joining before returning means that out is filled in and that the
// child may be freed.
void run_child_reporting(std::string* out) {
    VelaThread* child = vela_thread_alloc_ex("Child", 1024, report_own_appid, out);
    vela_thread_start(child);
    vela_thread_join(child);
    vela_thread_free(child);
}

int32_t gui_body(void* context) {
    run_child_reporting(&static_cast<AppIds*>(context)->child_of_gui);
    return 0;
}

// Static storage, because the raw task suspends itself and is not deleted: its control block and
// stack must outlive the body that created it. The depth of 256 given at creation counts
// StackType_t elements and must match the array.
StaticTask_t raw_tcb;
StackType_t raw_stack[256];
// Set by the raw task and polled by the test body; a task without a VelaThread cannot be joined.
volatile bool raw_done = false;

void raw_task(void* context) {
    AppIds* ids = static_cast<AppIds*>(context);
    run_child_reporting(&ids->child_of_raw_task);
    // Both ids are stored before raw_done is raised, so the polling body never goes on with a
    // half-filled result.
    ids->raw_task = vela_thread_get_appid(xTaskGetCurrentTaskHandle());
    raw_done = true;
    // A FreeRTOS task function must not return, so the task parks itself here for the rest of the
    // boot.
    vTaskSuspend(nullptr);
}

TEST(Thread, ApplicationIdsComeFromTheCreator) {
    AppIds ids;
    // Declared outside both lambdas because the thread is created and started before the scheduler
    // but can only be joined from the body, once threads run.
    VelaThread* early = nullptr;
    vela_test::Options o;
    o.before_scheduler = [&] {
        early = vela_thread_alloc_ex("Early", 1024, report_own_appid, &ids.before_scheduler);
        vela_thread_start(early);
    };
    auto r = boot_with_body(
        [&] {
            vela_thread_join(early);
            ids.test = vela_thread_get_appid(vela_thread_get_current_id());
            VelaThread* gui = vela_thread_alloc_ex("Gui", 1024, gui_body, &ids);
            // Replaces the id taken from the creator. The Gui thread's child should then report
            // "gui", while a child of the test thread would report "driver".
            vela_thread_set_appid(gui, "gui");
            vela_thread_start(gui);
            vela_thread_join(gui);
            vela_thread_free(gui);

            xTaskCreateStatic(
                raw_task, "raw", 256, &ids, VelaThreadPriorityHigh, raw_stack, &raw_tcb);
            while (!raw_done)
                vela_delay_tick(1);
            ids.null_id = vela_thread_get_appid(nullptr);
        },
        o);
    expect_body_done(r);
    EXPECT_EQ(ids.before_scheduler, "driver");
    EXPECT_EQ(ids.test, "driver");
    EXPECT_EQ(ids.child_of_gui, "gui");
    // The raw task itself reads as "system", yet its child gets "unknown": looking up a task
    // without a VelaThread and inheriting from one give different answers.
    EXPECT_EQ(ids.child_of_raw_task, "unknown");
    EXPECT_EQ(ids.raw_task, "system");
    EXPECT_EQ(ids.null_id, "system");
}

// ---- stack sizes ------------------------------------------------------------------------------

struct StackCase {
    const char* name;
    size_t size;
    bool accepted;
};

void PrintTo(const StackCase& c, std::ostream* os) {
    *os << c.name;
}

class StackSize : public ::testing::TestWithParam<StackCase> {};

// The thread is allocated with a valid size that is then replaced by the one under test. An
// accepted size must also let the body run. For a refused one only the failed check is required;
// which call or source line raised it is left open.
TEST_P(StackSize, Rule) {
    const StackCase c = GetParam();
    bool ran = false;
    auto r = boot_with_body([&] {
        VelaThread* t = vela_thread_alloc_ex("Sized", 1024, flag_body, &ran);
        vela_thread_set_stack_size(t, c.size);
        vela_thread_start(t);
        vela_thread_join(t);
        vela_thread_free(t);
    });
    if (c.accepted) {
        expect_body_done(r);
        EXPECT_TRUE(ran);
    } else {
        EXPECT_TRUE(crashed_with(r, "vela_check failed")) << c.name;
    }
}

// The upper edge is counted in 4-byte words: 262140 bytes are 65535 words, the most a 16-bit count
// can hold, and 262144 would be 65536. 1026 lies well inside the range but is not a multiple of
// four.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StackSize,
    ::testing::Values(
        StackCase{"Largest", 262140, true},
        StackCase{"Smallest", 4, true},
        StackCase{"OneWordTooMany", 262144, false},
        StackCase{"NotWords", 1026, false},
        StackCase{"Zero", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- delays -----------------------------------------------------------------------------------

struct DelayCase {
    const char* name;
    uint32_t ms;
    uint32_t ticks;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

class DelayMs : public ::testing::TestWithParam<DelayCase> {};

// A sleep of n ticks can end almost a whole tick early, depending on where in the current tick it
// starts, so a delay of n ms takes n + 1 ticks: 10 ms gives 11. Zero is the exception and does not
// sleep at all. The device time check holds the real promise, that the delay is never shorter than
// asked.
TEST_P(DelayMs, SleepsOneTickMore) {
    const DelayCase c = GetParam();
    uint32_t slept = 0;
    sim::Time device = 0;
    auto r = boot_with_body([&] {
        vela_delay_tick(1); // start right after a tick
        uint32_t t0 = vela_get_tick();
        sim::Time d0 = sim::now();
        vela_delay_ms(c.ms);
        slept = vela_get_tick() - t0;
        device = sim::now() - d0;
    });
    expect_body_done(r);
    EXPECT_EQ(slept, c.ticks);
    EXPECT_GE(device, c.ms * sim::kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    DelayMs,
    ::testing::Values(DelayCase{"Zero", 0, 0}, DelayCase{"One", 1, 2}, DelayCase{"Ten", 10, 11}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
// Shared by two threads without a lock: the peer alone writes runs, the test body alone writes
// stop, and volatile makes each loop read the other's value afresh.
struct Peer {
    volatile bool stop = false;
    volatile unsigned runs = 0;
};
int32_t yielding_peer(void* context) {
    auto* p = static_cast<Peer*>(context);
    while (!p->stop) {
        p->runs = p->runs + 1;
        vela_delay_ms(0);
    }
    return 0;
}
} // namespace

// Each zero delay gives the equal-priority peer a turn (a tick's time slice would too, but
// ten yields in a row take far fewer than ten ticks).
TEST(Delay, ZeroMillisecondsYieldsToAnEqualPriorityThread) {
    static Peer peer;
    unsigned turns = 0;
    uint32_t t0 = 0, t1 = 0;
    auto r = boot_with_body([&] {
        VelaThread* other = vela_thread_alloc_ex("Peer", 1024, yielding_peer, &peer);
        vela_thread_start(other); // same priority: ready, not running
        t0 = vela_get_tick();
        for (int i = 0; i < 10; ++i) {
            // A turn counts only if the peer's counter moved during this one yield, so turns
            // reaches at most 10 however often the peer ran.
            const unsigned before = peer.runs;
            vela_delay_ms(0);
            if (peer.runs != before)
                ++turns;
        }
        t1 = vela_get_tick();
        // Must come before the join, since the peer's loop has no other way out. The join then
        // gives the peer the processor to see it.
        peer.stop = true;
        vela_thread_join(other);
        vela_thread_free(other);
    });
    expect_body_done(r);
    // a tick can time-slice the peer away between its wake-up and its count: a few turns may
    // go uncounted; with no yield there would be none but at ticks
    EXPECT_GE(turns, 7u);
    // no sleep of its own: ten yields take a few ticks at most, not ten
    EXPECT_LT(t1 - t0, 5u);
}

TEST(Delay, MicrosecondsSpinOnTheCycleCounterWithoutATick) {
    sim::Time spun = 0;
    uint32_t t0 = 0, t1 = 0;
    vela_test::Options o;
    o.before_scheduler = vela_hal_cortex_init_early; // starts the cycle counter
    auto r = boot_with_body(
        [&] {
            // Starting just after a tick leaves nearly 1 ms before the next one, so 250 us fits in
            // between. Started 800 us into a tick, the spin would end at 1050 us and the two tick
            // counts would differ for no fault of the delay.
            vela_delay_tick(1);
            t0 = vela_get_tick();
            sim::Time d0 = sim::now();
            vela_delay_us(250);
            spun = sim::now() - d0;
            t1 = vela_get_tick();
        },
        o);
    expect_body_done(r);
    EXPECT_GE(spun, 250 * sim::kUs);
    EXPECT_LT(spun, 1 * sim::kMs);
    EXPECT_EQ(t0, t1);
}

// Where nothing can sleep (before the scheduler, interrupts masked) the delay spins on the
// cycle counter: device time passes, the tick does not.
TEST(Delay, MillisecondsSpinWhereNothingCanSleep) {
    sim::Time early_spun = 0, masked_spun = 0;
    uint32_t masked_ticks = 1;
    vela_test::Options o;
    o.before_scheduler = [&] {
        vela_hal_cortex_init_early();
        sim::Time d0 = sim::now();
        vela_delay_ms(3);
        early_spun = sim::now() - d0;
    };
    auto r = boot_with_body(
        [&] {
            // With interrupts masked the tick interrupt cannot be taken, so a delay that waited
            // for the tick count would not end. They are unmasked again before the body returns,
            // so that the kernel gets its ticks back.
            __disable_irq();
            uint32_t t0 = vela_get_tick();
            sim::Time d0 = sim::now();
            vela_delay_ms(3);
            masked_spun = sim::now() - d0;
            masked_ticks = vela_get_tick() - t0;
            __enable_irq();
        },
        o);
    expect_body_done(r);
    EXPECT_GE(early_spun, 3 * sim::kMs);
    // The upper bound separates spinning from sleeping: a 3 ms sleep would be rounded up to 4
    // ticks, while the spin should stop soon after 3 ms.
    EXPECT_LT(early_spun, 4 * sim::kMs);
    EXPECT_GE(masked_spun, 3 * sim::kMs);
    EXPECT_LT(masked_spun, 4 * sim::kMs);
    EXPECT_EQ(masked_ticks, 0u);
}

// ---- kernel state queries ---------------------------------------------------------------------

struct KernelState {
    bool irq_or_masked = false, running = false;
};

// The braces fill the members in declaration order, so the two queries must stay in the order of
// the fields of KernelState.
KernelState kernel_state() {
    return {vela_kernel_is_irq_or_masked(), vela_kernel_is_running()};
}

// Global because the handler is registered with a null context. It starts as false and false while
// the interrupt row expects true and true, so a handler that never ran fails the test.
KernelState g_in_isr;
void state_isr(void*) {
    g_in_isr = kernel_state();
}

TEST(Kernel, InterruptMaskAndSchedulerQueries) {
    KernelState early, early_masked, thread, masked, suspended;
    vela_test::Options o;
    o.before_scheduler = [&] {
        early = kernel_state();
        __disable_irq();
        early_masked = kernel_state(); // masked, but no scheduler yet: not "masked"
        __enable_irq();
    };
    auto r = boot_with_body(
        [&] {
            thread = kernel_state();
            __disable_irq();
            masked = kernel_state();
            __enable_irq();
            // Suspending the scheduler does not mask interrupts, hence "not running" together with
            // "not masked". The matching resume must come before the delay below, as nothing may
            // block while the scheduler is suspended.
            vTaskSuspendAll();
            suspended = kernel_state();
            xTaskResumeAll();
            vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, state_isr, nullptr);
            sim::irq_pend(67); // LPTIM1: no model drives it
            // Gives the pending interrupt time to be taken while its handler is still registered.
            vela_delay_tick(1);
            vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, nullptr, nullptr);
        },
        o);
    expect_body_done(r);
    // The table is built after the boot has ended because it copies the recorded states by value.
    struct Row {
        const char* where;
        KernelState seen;
        bool irq_or_masked, running;
    } rows[] = {
        {"before the scheduler", early, false, false},
        {"before the scheduler, masked", early_masked, false, false},
        {"thread", thread, false, true},
        {"thread, masked", masked, true, true},
        {"scheduler suspended", suspended, false, false},
        {"interrupt", g_in_isr, true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.seen.irq_or_masked, row.irq_or_masked) << row.where;
        EXPECT_EQ(row.seen.running, row.running) << row.where;
    }
}

// ---- thread flags -----------------------------------------------------------------------------

struct FlagPeer {
    VelaThreadId waiter;
    uint32_t flags;
};

// The setter has the higher priority and runs as soon as it is started. Its delay hands the
// processor back, so that the test thread can reach its wait with only one of the two bits
// present.
int32_t flag_setter(void* context) {
    FlagPeer* p = static_cast<FlagPeer*>(context);
    vela_delay_ms(4);
    vela_thread_flags_set(p->waiter, p->flags);
    return 0;
}

TEST(ThreadFlags, WaitResults) {
    uint32_t zero_timeout = 0, timed_out = 0, waited_ticks = 0, all_result = 0, param = 0,
             null_id = 0, set_result = 0, pending = 0;
    auto r = boot_with_body([&] {
        // With no timeout to expire, missing flags give the resource error; the 10-tick wait below
        // gives the timeout error for the same missing bit.
        zero_timeout = vela_thread_flags_wait(0x1, VelaFlagWaitAny, 0);

        uint32_t t0 = vela_get_tick();
        timed_out = vela_thread_flags_wait(0x1, VelaFlagWaitAny, 10);
        waited_ticks = vela_get_tick() - t0;

        // The error bit is not accepted as a flag to wait for, so the call is refused as a bad
        // parameter rather than reported as missing flags.
        param = vela_thread_flags_wait(VelaFlagError, VelaFlagWaitAny, 0);
        null_id = vela_thread_flags_set(nullptr, 0x1);

        // One bit now, the other from a peer later: wait-all collects both and clears them.
        set_result = vela_thread_flags_set(vela_thread_get_current_id(), 0x1);
        // Lives on the body's stack while the setter thread uses it, which holds only because the
        // thread is joined before the body goes on.
        FlagPeer peer{vela_thread_get_current_id(), 0x2};
        VelaThread* t = vela_thread_alloc_ex("Setter", 1024, flag_setter, &peer);
        vela_thread_set_priority(t, VelaThreadPriorityHigh);
        vela_thread_start(t);
        // Bit 0x1 is already pending but does not satisfy a wait for all of 0x3. When the peer
        // adds 0x2 the wait ends with 0x1 | 0x2 = 0x3.
        all_result = vela_thread_flags_wait(0x3, VelaFlagWaitAll, 100);
        vela_thread_join(t);
        vela_thread_free(t);
        // A poll without waiting: finding neither bit shows that the wait before it consumed both.
        pending = vela_thread_flags_wait(0x3, VelaFlagWaitAny, 0);
    });
    expect_body_done(r);
    EXPECT_EQ(zero_timeout, (uint32_t)VelaFlagErrorResource);
    EXPECT_EQ(timed_out, (uint32_t)VelaFlagErrorTimeout);
    EXPECT_GE(waited_ticks, 10u);
    EXPECT_LE(waited_ticks, 11u);
    EXPECT_EQ(param, (uint32_t)VelaStatusErrorParameter);
    EXPECT_EQ(null_id, (uint32_t)VelaStatusErrorParameter);
    EXPECT_EQ(set_result, 0x1u);
    EXPECT_EQ(all_result, 0x3u);
    EXPECT_EQ(pending, (uint32_t)VelaFlagErrorResource);
}

TEST(ThreadFlags, NoClearKeepsTheBits) {
    uint32_t first = 0, second = 0;
    auto r = boot_with_body([&] {
        vela_thread_flags_set(vela_thread_get_current_id(), 0x4);
        first = vela_thread_flags_wait(0x4, VelaFlagWaitAny | VelaFlagNoClear, 0);
        // Still set, though no new notification arrives: the next wait only sees it again once
        // something is notified.
        second = vela_thread_flags_set(vela_thread_get_current_id(), 0x8);
    });
    expect_body_done(r);
    EXPECT_EQ(first, 0x4u);
    // Setting returns the flags pending afterwards: 0x4 kept by the first wait plus the new 0x8
    // gives 0xC. Had the wait cleared its bit, this would be 0x8.
    EXPECT_EQ(second, 0xCu);
}

struct IsrFlags {
    VelaThreadId target;
    uint32_t set_result = 0;
    std::string appid_in_isr;
};

// The lookup names a real thread, yet in interrupt context the answer is "system" and not that
// thread's own id.
void flag_isr(void* context) {
    IsrFlags* f = static_cast<IsrFlags*>(context);
    f->set_result = vela_thread_flags_set(f->target, 0x10);
    f->appid_in_isr = vela_thread_get_appid(f->target);
}

TEST(ThreadFlags, SetFromAnInterruptWakesTheWaiter) {
    IsrFlags isr;
    uint32_t waited = 0;
    auto r = boot_with_body([&] {
        isr.target = vela_thread_get_current_id();
        // LPTIM1: a line no model drives.
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, flag_isr, &isr);
        // The handler is registered before the line is raised. Whether the interrupt is taken
        // before or during the wait makes no difference: the flag is either already pending or
        // wakes the waiter.
        sim::irq_pend(67);
        waited = vela_thread_flags_wait(0x10, VelaFlagWaitAny, 100);
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, nullptr, nullptr);
    });
    expect_body_done(r);
    EXPECT_EQ(waited, 0x10u);
    EXPECT_EQ(isr.set_result & 0x10u, 0x10u);
    EXPECT_EQ(isr.appid_in_isr, "system");
}

// ---- stack guard ------------------------------------------------------------------------------

struct Guard {
    uint32_t expected = 0, base = 0, limit = 0;
    bool enabled = false;
};

// The guard as the running thread sees it, and where its stack starts (32-byte aligned up).
Guard guard_now() {
    Guard g;
    uint32_t start = (uint32_t)(uintptr_t)pxTaskGetStackStart(nullptr);
    // Rounds up to the next multiple of 32 and leaves an aligned address alone: 0x20000104 + 31 =
    // 0x20000123, and clearing the low five bits gives 0x20000120.
    g.expected = (start + 31u) & ~31u;
    sim::MpuRegion r = sim::mpu_region(1); // VelaHalMpuRegionStack
    g.base = r.base();
    g.limit = r.limit();
    g.enabled = r.enabled();
    return g;
}

int32_t guard_body(void* context) {
    *static_cast<Guard*>(context) = guard_now();
    return 0;
}

// Samples the guard in the test thread, in a second thread and in the test thread again, so both
// switching to a new stack and switching back are covered. Each sample is compared with the stack
// of the thread that took it.
TEST(Thread, StackGuardFollowsTheRunningThread) {
    Guard test_before, other, test_after;
    auto r = boot_with_body([&] {
        test_before = guard_now();
        VelaThread* t = vela_thread_alloc_ex("Guarded", 1024, guard_body, &other);
        vela_thread_set_priority(t, VelaThreadPriorityHigh);
        vela_thread_start(t);
        vela_thread_join(t);
        vela_thread_free(t);
        test_after = guard_now();
    });
    expect_body_done(r);
    for (const Guard* g : {&test_before, &other, &test_after}) {
        EXPECT_TRUE(g->enabled);
        EXPECT_EQ(g->base, g->expected);
        // The limit is the address of the last byte covered, so a 32-byte guard ends at base + 31.
        EXPECT_EQ(g->limit, g->expected + 31u);
    }
    EXPECT_NE(other.base, test_before.base);
}

// ---- misuse -----------------------------------------------------------------------------------

int32_t blocking_body(void*) {
    // Nothing in these tests sets this flag, so the thread stays blocked and never reaches
    // Stopped.
    vela_thread_flags_wait(0x1, VelaFlagWaitAny, VelaWaitForever);
    return 0;
}

int32_t returning_service(void*) {
    return 0;
}

// The high priority lets the new thread run up to its endless wait before start returns, so the
// caller gets a thread that is surely not stopped. It is neither joined nor freed, because the
// misuse that follows ends the boot.
VelaThread* started_blocking_thread() {
    VelaThread* t = vela_thread_alloc_ex("Blocked", 1024, blocking_body, nullptr);
    vela_thread_set_priority(t, VelaThreadPriorityHigh);
    vela_thread_start(t);
    return t;
}

struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
    // The thread in which the crash must be raised: the caller's for a misused call, the service's
    // own when its body returns.
    const char* origin;
    const char* message;
    const char* where; // text of the source line whose check fired
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

// Each case has a boot to itself, and the crash must match in message, thread and source line.
// This way a case cannot pass because some other check fired first.
TEST_P(Misuse, Crashes) {
    const MisuseCase& c = GetParam();
    auto r = boot_with_body(c.misuse);
    EXPECT_TRUE(crashed_with(r, c.message, c.origin, c.where)) << c.name;
}

// Every entry breaks one rule and keeps the others, so that the intended check is the one to fire.
// In the last one 0xFFFFFFFF us is refused whatever the clock: the limit is 0xFFFFFFFF divided by
// the cycles per microsecond, which is at most 0xFFFFFFFF, and the comparison is strict.
const MisuseCase kMisuse[] = {
    {"ReturnCodeWhileRunning",
     [] { vela_thread_get_return_code(started_blocking_thread()); },
     "Test",
     "vela_check failed",
     "vela_check(thread->state == VelaThreadStateStopped)"},
    {"ConfigureWhileRunning",
     [] { vela_thread_set_name(started_blocking_thread(), "late"); },
     "Test",
     "vela_check failed",
     "vela_check(thread->state == VelaThreadStateStopped)"},
    {"FreeWhileRunning",
     [] { vela_thread_free(started_blocking_thread()); },
     "Test",
     "vela_check failed",
     "vela_check(thread->state == VelaThreadStateStopped)"},
    {"StartTwice",
     [] { vela_thread_start(started_blocking_thread()); },
     "Test",
     "vela_check failed",
     "vela_check(thread->state == VelaThreadStateStopped)"},
    {"JoinSelf",
     [] { vela_thread_join(vela_thread_get_current()); },
     "Test",
     "vela_check failed",
     "vela_check(vela_thread_get_current() != thread)"},
    {"StartWithoutCallback",
     [] {
         VelaThread* t = vela_thread_alloc();
         // A valid stack size is set so that the missing callback is the only thing wrong; the
         // next case is the reverse, with a callback and no stack size.
         vela_thread_set_stack_size(t, 1024);
         vela_thread_start(t);
     },
     "Test",
     "vela_check failed",
     "vela_check(thread->callback)"},
    {"StartWithoutStack",
     [] {
         VelaThread* t = vela_thread_alloc();
         vela_thread_set_callback(t, counting_body);
         vela_thread_start(t);
     },
     "Test",
     "vela_check failed",
     "vela_check(thread->stack_size)"},
    {"PriorityAbove31",
     [] {
         VelaThread* t = vela_thread_alloc_ex("Prio", 1024, counting_body, nullptr);
         vela_thread_set_priority(t, (VelaThreadPriority)32);
     },
     "Test",
     "vela_check failed",
     "vela_check((uint32_t)priority <= VelaThreadPriorityIsr)"},
    {"CurrentPriorityAbove31",
     [] { vela_thread_set_current_priority((VelaThreadPriority)32); },
     "Test",
     "vela_check failed",
     "vela_check((uint32_t)priority <= VelaThreadPriorityIsr)"},
    {"NullStateCallback",
     [] {
         VelaThread* t = vela_thread_alloc_ex("Cb", 1024, counting_body, nullptr);
         // Caught by vela_assert and not by vela_check, so the expected message differs from that
         // of the neighbouring cases.
         vela_thread_set_state_callback(t, nullptr);
     },
     "Test",
     "vela_assert failed",
     "vela_assert(callback)"},
    {"ServiceReturns",
     [] {
         VelaThread* t = vela_thread_alloc_service("Svc", 1024, returning_service, nullptr);
         // Runs the service as soon as it is started, so it returns and crashes before the test
         // body can finish and end the boot normally.
         vela_thread_set_priority(t, VelaThreadPriorityHigh);
         vela_thread_start(t);
     },
     "Svc",
     "Service threads MUST NOT return",
     "vela_crash(\"Service threads MUST NOT return\")"},
    {"JoinService",
     [] { vela_thread_join(vela_thread_alloc_service("Svc", 1024, blocking_body, nullptr)); },
     "Test",
     "vela_check failed",
     "vela_check(!thread->is_service)"},
    {"FreeService",
     [] { vela_thread_free(vela_thread_alloc_service("Svc", 1024, blocking_body, nullptr)); },
     "Test",
     "vela_check failed",
     "vela_check(!thread->is_service)"},
    {"StackOfService",
     [] {
         // The service was never started and 2048 is a valid size, so only its being a service can
         // make the call fail.
         vela_thread_set_stack_size(
             vela_thread_alloc_service("Svc", 1024, blocking_body, nullptr), 2048);
     },
     "Test",
     "vela_check failed",
     "vela_check(!thread->is_service)"},
    {"DelayUsTooLong",
     [] { vela_delay_us(0xFFFFFFFFu); },
     "Test",
     "vela_check failed",
     "vela_check(us < 0xFFFFFFFFU / cycles_per_us)"},
};

// The case name becomes part of the test name, so it must be unique within the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Misuse, ::testing::ValuesIn(kMisuse), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
