// Fast-forward of polling loops. A firmware loop that reads one register over and over and sees
// the same value costs the host a bus access per iteration while nothing can change: the value
// changes only through a write (which the loop does not do) or a timed event. Once the same read
// has returned the same value a few times at a steady number of cycles apart, and the device has
// an event of its own still to come, device time jumps over the iterations that would end before
// the next event of any kind (or the time limit), charging their cycles. The next read then
// happens at the cycle it would have without the jump, so the loop sees the change at the same
// device time. Deterministic: the jump depends only on device state.
//
// An event belongs to the device whose register access scheduled it, or to the owner of the event
// that scheduled it (a model's chain of its own events); host code (a test, input injected from
// outside) schedules events of no owner, which count for every device. A device without an event
// to come cannot change: a loop on it is either endless or counts its iterations to a timeout (and
// then must take its real time), so it is not skipped.
//
// Not skipped either: devices whose reads change them or follow device time by themselves
// (Device::read_is_pure), reads while an interrupt could be taken, loops whose iterations
// are not evenly spaced. What a skipped iteration does besides the read and its cycles (a counter
// in RAM) is not repeated.
//
// A loop may also read the cycle counter between its reads of the register, as a deadline does:
// those reads neither break the run nor count as its reads. After a jump the counter reads what
// it would have at that cycle, so a deadline kept as a start or as summed differences comes out
// the same. The one thing a jump cannot see is a deadline that runs out before the next event:
// the loop then gives up at its first look after the jump, not at the iteration where the time
// ran out (at most the gap to the next event later; the firmware's deadlines are milliseconds
// to seconds, the events a polling loop waits for microseconds apart).
#include "internal.h"

#include <unordered_map>
#include <vector>

namespace sim {
namespace detail {

const SettingsTable kPollSkipSettings{setting_flag_decl(
    "cpu.poll_skip",
    "1: a loop that keeps reading one register and seeing the same value jumps to the next "
    "event, with the same device times; 0: no fast-forward of polling loops",
    true)};
namespace {

// Identical reads at an identical spacing before the loop counts as settled.
constexpr unsigned kSettledRepeats = 3;

// The loop is watched in device time, so that a read that is not skipped costs no cycle
// arithmetic; the spacing in cycles is derived, and checked exactly, only when it would jump.
struct Poll {
    bool enabled = true;
    bool armed = false; // address/size/value hold a read
    uint32_t address = 0;
    unsigned size = 0;
    uint32_t value = 0;
    Time last = 0;       // time of the last read
    Time first = 0;      // time of the read that began the steady run
    Time spacing = 0;    // time between reads in the run (within a nanosecond: cycles round)
    unsigned steady = 0; // evenly spaced reads after `first`
    uint64_t skipped = 0;
};
Poll g_poll;

std::unordered_map<EventId, const Device*> g_owner; // pending events

// Pending events per owner (null: host code); few devices have events at a time.
struct Owned {
    const Device* device;
    unsigned count;
};
std::vector<Owned> g_owned;

void owned_add(const Device* d) {
    for (Owned& o : g_owned) {
        if (o.device == d) {
            ++o.count;
            return;
        }
    }
    g_owned.push_back({d, 1});
}

void owned_remove(const Device* d) {
    for (size_t i = 0; i < g_owned.size(); ++i) {
        if (g_owned[i].device == d) {
            if (--g_owned[i].count == 0) {
                g_owned[i] = g_owned.back();
                g_owned.pop_back();
            }
            return;
        }
    }
}

void event_gone(EventId id) {
    auto it = g_owner.find(id);
    if (it == g_owner.end())
        return;
    owned_remove(it->second);
    g_owner.erase(it);
}

bool may_change(const Device* device) {
    for (const Owned& o : g_owned) {
        if (o.device == device || o.device == nullptr)
            return true;
    }
    return false;
}

Time g_limit = 0; // the boot's device time limit (0: none)

// The first cycle from now whose time is at or after t: an estimate from the clock rate, made
// exact against the clock's own conversion.
uint64_t first_cycle_at(Time t) {
    const uint64_t c = cycles_now();
    const Time tc = time_for_cycle(c);
    if (tc >= t)
        return c;
    uint64_t est = c + static_cast<uint64_t>(double(t - tc) * double(cpu_hz()) / 1e9);
    while (est > c && time_for_cycle(est) >= t)
        --est;
    while (time_for_cycle(est) < t)
        ++est;
    return est;
}

// Jumps over the iterations of a loop whose read `steady` iterations ago was at time `first` and
// whose last read is now.
void jump() {
    // the loop's spacing in cycles, exact: every read was this many cycles after the one before
    const uint64_t cycle = cycles_now();
    const Poll& p = g_poll;
    const uint64_t span = static_cast<uint64_t>(
        double(p.last - p.first) * double(cpu_hz()) / 1e9 / double(p.steady) + 0.5);
    if (span == 0 || cycle < span * p.steady || time_for_cycle(cycle - span * p.steady) != p.first)
        return;
    Time target = 0;
    if (has_events())
        target = next_event_time();
    if (g_limit && (!target || g_limit < target))
        target = g_limit;
    // an interrupt held back by the seeded latency is taken at its release, inside the loop
    const Time held = interrupt_hold_end();
    if (held && (!target || held < target))
        target = held;
    if (!target || target <= now())
        return;
    // Without the jump, read n (counted from the last one) happens at cycle + n * period and the
    // first that sees the event is the first at or after the target; jump to the one before it.
    uint64_t first = first_cycle_at(target);
    uint64_t n = (first - cycle + span - 1) / span;
    if (n < 2)
        return;
    uint64_t skip = n - 1;
    g_poll.skipped += skip;
    consume_cycles(skip * span);
    // the loop goes on from here: the next read starts a new run
    g_poll.armed = false;
}

} // namespace

void poll_skip_install() {
    g_poll = Poll{};
    g_owner.clear();
    g_owned.clear();
    g_running.device = nullptr;
    g_poll.enabled = setting_flag("cpu.poll_skip");
    double limit_s = boot_options().time_limit_s;
    g_limit = limit_s > 0 ? static_cast<Time>(limit_s * 1e9 + 0.5) : 0;
}

void poll_forget() {
    g_poll.armed = false;
}

void poll_event_scheduled(EventId id) {
    const Device* owner = g_running.device ? g_running.device->event_owner() : nullptr;
    g_owner.emplace(id, owner);
    owned_add(owner);
}

const Device* poll_event_begin(EventId id) {
    auto it = g_owner.find(id);
    const Device* owner = it == g_owner.end() ? nullptr : it->second;
    event_gone(id);
    return owner;
}

void poll_event_cancelled(EventId id) {
    event_gone(id);
}

void poll_after_read(
    uint32_t address, uint32_t offset, unsigned size, uint32_t value, const Device* device) {
    if (!g_poll.enabled || is_cycle_counter(device, offset))
        return;
    const Time t = now();
    Poll& p = g_poll;
    if (!p.armed || p.address != address || p.size != size || p.value != value) {
        uint64_t skipped = p.skipped;
        p = Poll{true, true, address, size, value, t, t, 0, 0, skipped};
        return;
    }
    const Time dt = t - p.last;
    if (dt == 0 || p.steady == 0 || dt + 1 < p.spacing || dt > p.spacing + 1) {
        p.first = p.last;
        p.spacing = dt;
        p.steady = dt == 0 ? 0 : 1;
        p.last = t;
        return;
    }
    p.last = t;
    if (++p.steady < kSettledRepeats || !may_change(device) || !device->read_is_pure(offset) ||
        wake_pending(true))
        return;
    jump();
}

} // namespace detail

uint64_t cpu_polls_skipped() {
    return detail::g_poll.skipped;
}

} // namespace sim
