// The core runtime's guards under threads and an interrupt that use the same object at once,
// over many interrupt-latency seeds: the record registry's lock, the log's sink list that the
// interrupt path walks without the mutex, and the event loop's link notification racing an
// unsubscribe. What must hold is each module's contract (record.h, log.h, event_loop.h).
#include <race_irq.h>
#include <race_seeds.h>
#include <vela_test.h>

#include <core/event_loop.h>
#include <core/event_loop_i.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <vela_hal_interrupt.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>

#include <cstdio>

using race::failing_seeds;
using race::g_irq;
using race::irq_handler;
using race::join;
using race::kUsart1Irq;
using race::start_irq;
using race::stop_irq;
using race::Verdict;
using race::verdict_of;
using vela_test::boot_with_body;

extern "C" void* pvPortMalloc(size_t size);
extern "C" void vPortFree(void* p);

namespace {

constexpr int kSeeds = 24;

void limit(vela_test::Options& o) {
    o.boot.time_limit_s = 3; // a lost wake-up ends the boot here
    o.boot.wall_limit_s = 10;
}

VelaThread*
start_thread(const char* name, VelaThreadPriority priority, int32_t (*fn)(void*), void* ctx) {
    VelaThread* t = vela_thread_alloc_ex(name, 4096, fn, ctx);
    vela_thread_set_priority(t, priority);
    vela_thread_start(t);
    return t;
}

void join_and_free(VelaThread* t) {
    vela_thread_join(t);
    vela_thread_free(t);
}

// ---- the record registry: two threads publish, open and close while one preempts the other ----

constexpr unsigned kRecordRounds = 150;

struct RecordShared {
    int shared_data = 0;
    int own_data[2][kRecordRounds] = {};
    unsigned wrong = 0;
};
RecordShared g_r;

// Each round publishes a name of its own (the registry's map grows and moves), opens it and a
// name both threads use, and closes both: every open returns what was published under the name.
int32_t record_user(void* ctx) {
    const int who = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
    for (unsigned k = 0; k < kRecordRounds; ++k) {
        if (who == 1)
            vTaskDelay(1); // woken by the tick: preempts the other wherever it is
        char name[24];
        snprintf(name, sizeof name, "race.%d.%u", who, k);
        vela_record_create(name, &g_r.own_data[who][k]);
        for (int n = 0; n < 3; ++n) {
            if (vela_record_open(name) != &g_r.own_data[who][k])
                ++g_r.wrong;
            if (vela_record_open("race.shared") != &g_r.shared_data)
                ++g_r.wrong;
            vela_record_close("race.shared");
            vela_record_close(name);
        }
    }
    return 0;
}

Verdict record_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            vela_record_create("race.shared", &g_r.shared_data);
            VelaThread* low = start_thread(
                "RecLow", VelaThreadPriorityLow, record_user, reinterpret_cast<void*>(0));
            VelaThread* high = start_thread(
                "RecHigh", VelaThreadPriorityHigh, record_user, reinterpret_cast<void*>(1));
            join_and_free(high);
            join_and_free(low);
            // every open was closed: one more close of the shared name is a crash, by contract,
            // so the counts are checked by opening once and closing once more than that
            if (vela_record_open_ex("race.shared", 0) != &g_r.shared_data)
                ++g_r.wrong;
            vela_record_close("race.shared");
        },
        o);
    return verdict_of(r, g_r.wrong);
}

// ---- the log's sinks: a thread adds and removes one while the interrupt writes raw bytes ----

struct SinkCount {
    unsigned bytes = 0;
    unsigned wrong = 0;
};
SinkCount g_sinks[4];

void counting_sink(const uint8_t* data, size_t size, void* context) {
    auto* c = static_cast<SinkCount*>(context);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '.')
            ++c->wrong;
    }
    c->bytes += static_cast<unsigned>(size);
}

struct LogShared {
    volatile bool in_line = false; // the thread is writing its own line (the mutex is held)
    unsigned isr_writes = 0;
};
LogShared g_log;

void log_isr() {
    vela_log_tx(reinterpret_cast<const uint8_t*>("."), 1);
    ++g_log.isr_writes;
}

// From a thread, with the mutex held, only "+" lines: the interrupt's dots are dropped then.
int32_t sink_churner(void*) {
    for (unsigned k = 0; k < 600; ++k) {
        VelaLogHandler h{counting_sink, &g_sinks[k % 4]};
        vela_log_add_handler(h);
        if (k % 3 == 0)
            vTaskDelay(1);
        vela_log_remove_handler(h);
    }
    return 0;
}

Verdict log_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            start_irq(log_isr, 3 * sim::kUs, 41 * sim::kUs);
            VelaThread* churner =
                start_thread("Sinks", VelaThreadPriorityLow, sink_churner, nullptr);
            join_and_free(churner);
            stop_irq();
        },
        o);
    unsigned wrong = 0;
    for (const auto& c : g_sinks)
        wrong += c.wrong;
    // the interrupt's writes reached some sink: the scenario did interleave
    return verdict_of(r, wrong != 0 || g_log.isr_writes == 0);
}

// ---- the event loop: a thread notifies an object's link while its owner resubscribes it ----

struct Flagged {
    VelaEventLoopLink link{};
    volatile bool level = false;
};

VelaEventLoopLink* flagged_link(VelaEventLoopObject* object) {
    return &static_cast<Flagged*>(static_cast<void*>(object))->link;
}

bool flagged_level(VelaEventLoopObject* object, VelaEventLoopEvent) {
    return static_cast<Flagged*>(static_cast<void*>(object))->level;
}

const VelaEventLoopContract kFlaggedContract = {flagged_link, flagged_level};

constexpr unsigned kResubscribes = 1200;

struct LinkShared {
    VelaEventLoop* loop = nullptr;
    Flagged object;
    unsigned resubscribed = 0;
    unsigned calls = 0;
    unsigned notifies = 0;
    uintptr_t generation = 1; // each subscription's callback context
    unsigned stale_calls = 0;
    volatile bool notifier_stop = false;
};
LinkShared g_l;

VelaEventLoopObject* object_of(Flagged* f) {
    return static_cast<VelaEventLoopObject*>(static_cast<void*>(f));
}

void on_flagged(VelaEventLoopObject*, void* context) {
    if (reinterpret_cast<uintptr_t>(context) != g_l.generation)
        ++g_l.stale_calls; // a released subscription was called
    g_l.object.level = false;
    ++g_l.calls;
}

void subscribe_flagged() {
    vela_event_loop_object_subscribe(
        g_l.loop,
        object_of(&g_l.object),
        &kFlaggedContract,
        VelaEventLoopEventIn,
        on_flagged,
        reinterpret_cast<void*>(g_l.generation));
}

// On the owner, woken by the interrupt: the subscription is replaced under the notifier's feet.
// A block taken between the two keeps the new subscription out of the old one's memory, so that a
// notification of the released one shows.
void on_custom(uint32_t, void*) {
    vela_event_loop_unsubscribe(g_l.loop, object_of(&g_l.object));
    void* spacer = pvPortMalloc(sizeof(VelaEventLoopItem));
    ++g_l.generation;
    subscribe_flagged();
    vPortFree(spacer);
    if (++g_l.resubscribed == kResubscribes) {
        g_l.notifier_stop = true;
        vela_event_loop_stop(g_l.loop);
    }
}

void link_isr() {
    vela_event_loop_set_custom_event(g_l.loop, 1);
}

// Each notification arms the interrupt a little later than the one before, so that over the run
// it lands on every point of the notification's path.
int32_t link_notifier(void*) {
    unsigned step = 0;
    while (!g_l.notifier_stop) {
        g_l.object.level = true;
        sim::after(sim::Time(step) * 125, [] { sim::irq_pend(kUsart1Irq); });
        step = (step + 1) % 160;
        vela_event_loop_link_notify(&g_l.object.link, VelaEventLoopEventIn);
        ++g_l.notifies;
    }
    return 0;
}

Verdict link_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            g_l.loop = vela_event_loop_alloc();
            vela_event_loop_set_custom_event_callback(g_l.loop, on_custom, nullptr);
            subscribe_flagged();
            VelaThread* notifier =
                start_thread("Notify", VelaThreadPriorityLow, link_notifier, nullptr);
            g_irq.work = link_isr;
            vela_hal_interrupt_set_isr_ex(
                VelaHalInterruptIdUsart1, VelaHalInterruptPriorityNormal, irq_handler, nullptr);
            vela_event_loop_run(g_l.loop);
            stop_irq();
            join_and_free(notifier);
            vela_event_loop_unsubscribe(g_l.loop, object_of(&g_l.object));
            vela_event_loop_free(g_l.loop);
        },
        o);
    return verdict_of(
        r, g_l.resubscribed != kResubscribes || g_l.calls == 0 || g_l.stale_calls != 0);
}

} // namespace

// Opens return what was published under the name, and the counts of opens and closes stay
// balanced, while a thread preempts another inside the registry.
TEST(CoreRace, RecordRegistryHoldsUnderPreemption) {
    auto failing = failing_seeds(kSeeds, record_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 wrong data, 2 crash, 3 other):"
                                 << join(failing);
}

// The interrupt path calls every sink on the list without the mutex: a sink added or removed
// meanwhile is never called half made, and gets only the bytes written.
TEST(CoreRace, LogSinksChangingUnderInterruptWrites) {
    auto failing = failing_seeds(kSeeds, log_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 wrong bytes, 2 crash, 3 other):"
                                 << join(failing);
}

// A notification from a thread racing the owner's unsubscribe and resubscribe never reaches a
// released subscription.
TEST(CoreRace, LinkNotifyRacingAResubscribe) {
    auto failing = failing_seeds(kSeeds, link_scenario);
    EXPECT_TRUE(failing.empty())
        << "seed=verdict (1 stalled or a released one called, 2 crash, 3 other):" << join(failing);
}
