// Fast-forward of polling loops. A firmware loop that reads one register over and over and sees
// the same value costs the host a bus access per iteration while nothing can change: the value
// changes only through a write (which the loop does not do) or a timed event. Once the same read
// has returned the same value a few times at a steady number of cycles apart, device time jumps
// over the iterations that would end before the next event (or the time limit), charging their
// cycles. The next read then happens at the cycle it would have without the jump, so the loop
// sees the change at the same device time. Deterministic: the jump depends only on device state.
//
// Not skipped: devices whose reads follow device time by themselves (Device::reads_follow_time),
// reads while an interrupt could be taken, loops whose iterations are not evenly spaced. What a
// skipped iteration does besides the read and its cycles (a counter in RAM) is not repeated, so
// a loop that counts its iterations to time out sees fewer of them.
#include "internal.h"

namespace sim {
namespace detail {
namespace {

// Identical reads at an identical spacing before the loop counts as settled.
constexpr unsigned kSettledRepeats = 3;

struct Poll {
    bool enabled = true;
    uint32_t address = 0;
    unsigned size = 0;
    uint32_t value = 0;
    uint64_t cycle = 0;  // cycle count at the last read
    uint64_t period = 0; // cycles between the last two identical reads
    unsigned repeats = 0;
    bool armed = false; // address/size/value hold a read
    uint64_t skipped = 0;
};
Poll g_poll;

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

void jump() {
    Time target = 0;
    if (has_events())
        target = next_event_time();
    if (g_limit && (!target || g_limit < target))
        target = g_limit;
    if (!target || target <= now())
        return;
    // Without the jump, read n (counted from the last one) happens at cycle + n * period and the
    // first that sees the event is the first at or after the target; jump to the one before it.
    uint64_t first = first_cycle_at(target);
    uint64_t n = (first - g_poll.cycle + g_poll.period - 1) / g_poll.period;
    if (n < 2)
        return;
    uint64_t skip = n - 1;
    g_poll.skipped += skip;
    g_poll.cycle += skip * g_poll.period;
    consume_cycles(skip * g_poll.period);
}

} // namespace

void poll_skip_install() {
    g_poll = Poll{};
    std::string v = setting("cpu.poll_skip", "1");
    if (v != "0" && v != "1")
        end_boot(EndReason::Error, "cpu.poll_skip must be 0 or 1, not \"" + v + "\"");
    g_poll.enabled = v == "1";
    double limit_s = boot_options().time_limit_s;
    g_limit = limit_s > 0 ? static_cast<Time>(limit_s * 1e9 + 0.5) : 0;
}

void poll_forget() {
    g_poll.armed = false;
}

void poll_after_read(uint32_t address, unsigned size, uint32_t value, const Device* device) {
    if (!g_poll.enabled)
        return;
    uint64_t c = cycles_now();
    Poll& p = g_poll;
    if (!p.armed || p.address != address || p.size != size || p.value != value) {
        p = Poll{true, address, size, value, c, 0, 0, true, p.skipped};
        return;
    }
    uint64_t period = c - p.cycle;
    p.cycle = c;
    if (period == 0 || period != p.period) {
        p.period = period;
        p.repeats = 1;
        return;
    }
    if (++p.repeats < kSettledRepeats || device->reads_follow_time() || wake_pending(true))
        return;
    jump();
}

} // namespace detail

uint64_t cpu_polls_skipped() {
    return detail::g_poll.skipped;
}

} // namespace sim
