// Virtual time, the core clock's cycle count, timed events and the end of a boot.
#include "internal.h"

#include <sim/trace.h>

#include <algorithm>
#include <map>
#include <unordered_map>

extern "C" uint32_t vela_access_countdown; // access_points.cpp

namespace sim {
namespace detail {

const SettingsTable kTimeSettings{setting_decimal_decl(
    "cpu.jitter_seed",
    0,
    UINT64_MAX,
    "",
    "each hardware interrupt is taken 0 to 63 core cycles late, drawn from seed N, so a race "
    "shows in other interleavings; the same N replays the same run. Without it the latency is 0")};

BlockBudget g_blocks;
bool g_in_timed_event = false;
void access_point_due();

namespace {

constexpr uint64_t kNsPerSec = 1000000000u;

struct Clock {
    Time now = 0;
    uint32_t hz = 4000000; // reset clock (MSIS 4 MHz)
    // cycle count = base_cycles + floor((t - base_time) * hz / 1e9)
    Time base_time = 0;
    uint64_t base_cycles = 0;
    Time limit = 0; // 0: none
    // cycles_now() for `cycle_at`, kept so that a clock that has not moved costs no arithmetic
    bool cycle_known = false;
    Time cycle_at = 0;
    uint64_t cycle = 0;
};
Clock g_clock;

// The first cycle at which something is due (the next event, the time limit, the end of an
// interrupt hold), while no event, clock rate or hold has changed since it was found: work that
// ends before it lets nothing happen but a look for interrupts, so it needs no walk through the
// queue (work_fast).
struct Due {
    bool known = false;
    uint64_t cycle = 0;
};
Due g_due;

// Interrupt latency drawn from --set cpu.jitter_seed (see cost_model.h).
struct Jitter {
    bool on = false;
    uint64_t state = 0;
    uint64_t hold_until = 0; // hardware interrupts wait until this cycle
};
Jitter g_jitter;

struct EventKey {
    Time t;
    EventId id;
    bool operator<(const EventKey& o) const { return t != o.t ? t < o.t : id < o.id; }
};
std::map<EventKey, std::function<void()>> g_events;
std::unordered_map<EventId, Time> g_event_times;
// Events scheduled while run_events_from() runs events in the past: they run there when due by
// its end, else join g_events.
struct Past {
    bool on = false;
    std::map<EventKey, std::function<void()>> events;
};
Past g_past;
EventId g_next_event = 1;
EndState g_end;

// floor(d * hz / 1e9), split so that no product needs more than 64 bits: d = q * 1e9 + r with
// r < 1e9, and r * hz < 1e9 * 2^32 < 2^64. The divisions are by a constant (a multiply).
uint64_t cycles_in(Time d, uint32_t hz) {
    const uint64_t q = d / kNsPerSec;
    const uint64_t r = d % kNsPerSec;
    return q * hz + r * hz / kNsPerSec;
}

// ceil(n * 1e9 / hz), split likewise: n = q * hz + r with r < hz < 2^32.
Time time_in(uint64_t n, uint32_t hz) {
    const uint64_t q = n / hz;
    const uint64_t r = n % hz;
    return q * kNsPerSec + (r * kNsPerSec + hz - 1) / hz;
}

uint64_t cycles_at(Time t) {
    return g_clock.base_cycles + cycles_in(t - g_clock.base_time, g_clock.hz);
}

// The first cycle count whose time is t or later.
uint64_t first_cycle_at(Time t) {
    if (t <= g_clock.base_time)
        return g_clock.base_cycles;
    return g_clock.base_cycles + cycles_in(t - 1 - g_clock.base_time, g_clock.hz) + 1;
}

uint64_t jitter_draw() { // splitmix64
    uint64_t z = (g_jitter.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool jitter_holding() {
    return g_jitter.on && cycles_now() < g_jitter.hold_until;
}

// Cycles of blocks until the next look at the CPU's state: the next event, the time limit, the
// end of an interrupt hold, or kCyclesPerCheck, whichever comes first.
void rebudget() {
    const uint64_t c = cycles_now();
    // (a hold's part depends on the cycle itself: with a jitter seed it is found every time)
    if (!g_due.known || g_jitter.on) {
        uint64_t due = UINT64_MAX;
        if (!g_events.empty())
            due = first_cycle_at(g_events.begin()->first.t);
        if (g_clock.limit)
            due = std::min(due, first_cycle_at(g_clock.limit));
        if (g_jitter.on && g_jitter.hold_until > c)
            due = std::min(due, g_jitter.hold_until);
        g_due = {true, due};
    }
    const uint64_t until = std::min(c + kCyclesPerCheck, g_due.cycle);
    g_blocks.limit = g_blocks.count + (until > c ? until - c : 1);
}

void due_changed() {
    g_due.known = false;
}

// A preemption point reached by spending time: interrupts held by the jitter wait.
void timed_preemption_point() {
    if (g_end.requested != EndReason::Running)
        finish_requested();
    if (!jitter_holding())
        deliver();
}

// An interrupt whose latency runs out inside the block that is being charged lands inside it:
// after as many of the block's memory accesses as cycles of the block had run (an access takes
// about one). True when the delivery was left to the access point (access_points.cpp).
bool defer_into_block(uint64_t block_end_cycle, uint64_t block_cycles) {
    const uint64_t c = cycles_now();
    if (!g_jitter.on || block_end_cycle <= c || block_end_cycle - c >= block_cycles)
        return false;
    if (!wake_pending(true))
        return false;
    const uint64_t run = block_cycles - (block_end_cycle - c);
    vela_access_countdown = static_cast<uint32_t>(run + 1);
    return true;
}

// The CPU works for `work` of device time. Every event due on the way fires at its time and the
// interrupts it raises are taken there (a handler's time does not count as work), so a long
// piece of work sees every SysTick. block_end_cycle: the cycle where the basic block being
// charged ends, when the work is a block's (0 otherwise), and the block's own cycles.
void run_for(Time work, uint64_t block_end_cycle = 0, uint64_t block_cycles = 0) {
    bool deferred = false;
    for (;;) {
        Time stop = g_clock.now + work;
        if (!g_events.empty() && g_events.begin()->first.t < stop)
            stop = std::max(g_events.begin()->first.t, g_clock.now);
        if (g_jitter.on && g_jitter.hold_until > cycles_now())
            stop = std::min(stop, std::max(time_for_cycle(g_jitter.hold_until), g_clock.now));
        work -= stop - g_clock.now;
        advance_to(stop);
        rebudget();
        if (!deferred && block_end_cycle && !jitter_holding())
            deferred = defer_into_block(block_end_cycle, block_cycles);
        if (deferred) {
            if (g_end.requested != EndReason::Running)
                finish_requested();
        } else {
            timed_preemption_point();
        }
        if (work == 0)
            break;
    }
    rebudget();
    if (deferred)
        g_blocks.limit = g_blocks.count + 1; // a block with fewer accesses: taken at its end
}

// Work of the blocks counted so far and n more cycles that ends before anything is due: what
// run_for would do, without its walk (no event can fire on the way). False when it does not
// apply (the caller then runs the work in full). Not with a jitter seed: its holds and the
// interrupts it lands inside blocks take the full path.
bool work_fast(uint64_t n) {
    if (!g_due.known || g_jitter.on || g_end.requested != EndReason::Running)
        return false;
    const uint64_t target = cycles_now() + g_blocks.count + n;
    if (target >= g_due.cycle)
        return false;
    g_blocks.count = 0;
    const Time end = time_for_cycle(target);
    if (end > g_clock.now) {
        g_clock.now = end;
        // the cycle of a cycle's time is that cycle (a cycle lasts at least a nanosecond)
        g_clock.cycle = target;
        g_clock.cycle_at = end;
        g_clock.cycle_known = g_clock.hz <= kNsPerSec;
    }
    note_progress(g_clock.now);
    rebudget();
    const Time before = g_clock.now;
    deliver();
    if (g_clock.now != before || !g_due.known)
        rebudget(); // a handler taken there moved the clock
    return true;
}

// Time when the blocks counted so far and n more cycles are done.
Time work_end(uint64_t n) {
    n += g_blocks.count;
    g_blocks.count = 0;
    return std::max(time_for_cycle(cycles_now() + n), g_clock.now);
}

} // namespace

EndState& end_state() {
    return g_end;
}

std::string reset_time(double time_limit_s) {
    g_clock = Clock{};
    g_in_timed_event = false;
    g_due = Due{};
    g_jitter = Jitter{};
    g_blocks = BlockBudget{};
    vela_access_countdown = 0;
    g_events.clear();
    g_event_times.clear();
    g_past = Past{};
    deferred_set(nullptr);
    g_next_event = 1;
    g_end = EndState{};
    if (time_limit_s > 0) {
        const double ns = time_limit_s * 1e9;
        if (ns < 1.0)
            return "a device time limit below 1 ns cannot be met (time runs in whole nanoseconds)";
        if (!(ns < 1.8e19))
            return "the device time limit is too large";
        g_clock.limit = static_cast<Time>(ns + 0.5);
    }
    if (setting_given("cpu.jitter_seed")) {
        g_jitter.state = setting_number("cpu.jitter_seed");
        g_jitter.on = true;
    }
    return {};
}

uint64_t cycles_now() {
    if (!g_clock.cycle_known || g_clock.cycle_at != g_clock.now) {
        g_clock.cycle = cycles_at(g_clock.now);
        g_clock.cycle_at = g_clock.now;
        g_clock.cycle_known = true;
    }
    return g_clock.cycle;
}

Time interrupt_hold_end() {
    return jitter_holding() ? time_for_cycle(g_jitter.hold_until) : 0;
}

Time time_for_cycle(uint64_t cycle) {
    if (cycle <= g_clock.base_cycles)
        return g_clock.base_time;
    return g_clock.base_time + time_in(cycle - g_clock.base_cycles, g_clock.hz);
}

bool has_events() {
    return !g_events.empty();
}
Time next_event_time() {
    return g_events.begin()->first.t;
}

[[noreturn]] void finish_requested() {
    EndReason r = g_end.requested;
    std::string m = g_end.requested_message;
    end_boot(r, m);
}

void advance_to(Time t) {
    const ProgressNote progress_note;
    if (g_in_timed_event) {
        end_boot(EndReason::Error, "a model consumed time inside a timed event");
    }
    bool fired = false;
    Time last_fired = 0;
    for (;;) {
        if (g_end.requested != EndReason::Running)
            break;
        if (g_events.empty())
            break;
        auto it = g_events.begin();
        Time et = it->first.t;
        if (et > t)
            break;
        if (g_clock.limit && et > g_clock.limit)
            break;
        if (et > g_clock.now)
            g_clock.now = et;
        std::function<void()> fn = std::move(it->second);
        const ModelScope scope(g_running.name, poll_event_begin(it->first.id));
        g_event_times.erase(it->first.id);
        g_events.erase(it);
        due_changed();
        g_in_timed_event = true;
        fn();
        g_in_timed_event = false;
        fired = true;
        last_fired = g_clock.now;
    }
    if (fired && g_jitter.on) {
        due_changed();
        const uint64_t hold = cycles_at(last_fired) + jitter_draw() % (kJitterMaxCycles + 1);
        g_jitter.hold_until = std::max(g_jitter.hold_until, hold);
    }
    if (g_end.requested != EndReason::Running) {
        if (in_firmware_flow())
            finish_requested();
        return;
    }
    if (g_clock.limit && t >= g_clock.limit) {
        if (g_clock.now < g_clock.limit)
            g_clock.now = g_clock.limit;
        if (in_firmware_flow())
            end_boot(EndReason::TimeLimit, "device time limit reached");
        return;
    }
    if (t > g_clock.now)
        g_clock.now = t;
}

void consume_cycles(uint64_t n) {
    if (!in_firmware_flow() || g_in_timed_event)
        return;
    if (work_fast(n))
        return;
    Time end = work_end(n);
    run_for(end - g_clock.now);
}

void blocks_budget_spent(uint32_t block_cycles) {
    vela_access_countdown = 0; // an interrupt left to the last block's accesses is taken here
    if (!in_firmware_flow() || g_in_timed_event) {
        // firmware code run by the host itself (outside a boot, or misused from a model)
        g_blocks = BlockBudget{};
        return;
    }
    if (work_fast(0))
        return;
    const uint64_t block_end = cycles_now() + g_blocks.count;
    Time end = work_end(0);
    run_for(end - g_clock.now, block_end, block_cycles);
}

void access_point_due() {
    vela_access_countdown = 0;
    if (!in_firmware_flow() || g_in_timed_event)
        return;
    timed_preemption_point();
}

void budget_recheck() {
    g_blocks.limit = g_blocks.count;
    due_changed();
}

} // namespace detail

using namespace detail;

Time now() {
    return g_clock.now;
}

void consume(Time dt) {
    if (!in_firmware_flow() || g_in_timed_event)
        return;
    Time end = work_end(0) + dt;
    run_for(end - g_clock.now);
}

void set_cpu_hz(uint32_t hz) {
    if (hz == 0)
        end_boot(EndReason::Error, "core clock set to 0 Hz");
    if (hz == g_clock.hz)
        return;
    trace("cpu", "clock %u Hz", hz);
    uint64_t c = cycles_now();
    g_clock.base_cycles = c;
    g_clock.base_time = g_clock.now;
    g_clock.hz = hz;
    g_clock.cycle_known = false;
    systick_clock_changed();
    dwt_clock_changed();
    budget_recheck();
}

uint32_t cpu_hz() {
    return g_clock.hz;
}

EventId at(Time t, std::function<void()> fn) {
    if (t < g_clock.now)
        t = g_clock.now;
    EventId id = g_next_event++;
    poll_event_scheduled(id);
    if (g_past.on) {
        g_past.events.emplace(EventKey{t, id}, std::move(fn));
        g_event_times.emplace(id, t);
        return id;
    }
    g_events.emplace(EventKey{t, id}, std::move(fn));
    g_event_times.emplace(id, t);
    budget_recheck();
    return id;
}
EventId after(Time dt, std::function<void()> fn) {
    return at(g_clock.now + dt, std::move(fn));
}

void cancel(EventId id) {
    auto it = g_event_times.find(id);
    if (it == g_event_times.end())
        return;
    g_events.erase(EventKey{it->second, id});
    g_past.events.erase(EventKey{it->second, id});
    g_event_times.erase(it);
    due_changed();
    poll_event_cancelled(id);
}

Time firmware_now() {
    if (g_in_timed_event || !in_firmware_flow())
        return g_clock.now;
    return std::max(g_clock.now, time_for_cycle(cycles_now() + g_blocks.count));
}

const Device* running_event_owner() {
    return g_running.device;
}

void run_events_from(Time start, Time until, const Device* owner, const std::function<void()>& fn) {
    if (g_past.on)
        end_boot(EndReason::Error, "events run in the past from events run in the past");
    const Time saved_now = g_clock.now;
    const bool saved_in_event = g_in_timed_event;
    g_past.on = true;
    g_clock.now = start;
    g_in_timed_event = true;
    {
        const ModelScope scope(g_running.name, owner);
        fn();
    }
    while (!g_past.events.empty() && g_past.events.begin()->first.t <= until) {
        auto it = g_past.events.begin();
        g_clock.now = std::max(g_clock.now, it->first.t);
        std::function<void()> next = std::move(it->second);
        const ModelScope scope(g_running.name, poll_event_begin(it->first.id));
        g_event_times.erase(it->first.id);
        g_past.events.erase(it);
        next();
    }
    g_clock.now = saved_now;
    g_in_timed_event = saved_in_event;
    g_past.on = false;
    for (auto& [key, later] : g_past.events)
        g_events.emplace(key, std::move(later));
    g_past.events.clear();
    budget_recheck();
}

void request_end(EndReason reason, const std::string& message) {
    if (g_end.reason != EndReason::Running || g_end.requested != EndReason::Running)
        return;
    g_end.requested = reason;
    g_end.requested_message = message;
}

EndReason end_reason() {
    return g_end.reason;
}

} // namespace sim

// The access points' countdown and slow path (see access_points.cpp): here, so that they
// replace the weak stand-ins wherever the simulated CPU is linked.
extern "C" {
uint32_t vela_access_countdown = 0;
void vela_access_point_slow(void) {
    if (--vela_access_countdown == 0)
        sim::detail::access_point_due();
}
}

// The basic-block callback of instrumented firmware code, with the block's cost in cycles (see
// cost_model.h and sim/core/weights). Here, in the file every simulated boot links, so that it
// replaces the weak stand-in of block_stub.cpp.
// Safe to re-enter: the slow path zeroes the count before it takes interrupts, and a handler it
// runs counts its own blocks on top of whatever budget the clock set last.
extern "C" void vela_block_charge(uint32_t cycles) {
    using sim::detail::g_blocks;
    g_blocks.count += cycles;
    if (g_blocks.count < g_blocks.limit)
        return;
    sim::detail::blocks_budget_spent(cycles);
}
