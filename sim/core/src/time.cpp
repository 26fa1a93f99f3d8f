// Virtual time, the core clock's cycle count, timed events and the end of a boot.
#include "internal.h"

#include <map>
#include <unordered_map>

namespace sim {
namespace detail {
namespace {

struct Clock {
    Time now = 0;
    uint32_t hz = 4000000; // reset clock (MSIS 4 MHz)
    // cycle count = base_cycles + floor((t - base_time) * hz / 1e9)
    Time base_time = 0;
    uint64_t base_cycles = 0;
    Time limit = 0; // 0: none
    bool in_event = false;
};
Clock g_clock;

struct EventKey {
    Time t;
    EventId id;
    bool operator<(const EventKey& o) const { return t != o.t ? t < o.t : id < o.id; }
};
std::map<EventKey, std::function<void()>> g_events;
std::unordered_map<EventId, Time> g_event_times;
EventId g_next_event = 1;
EndState g_end;

uint64_t cycles_at(Time t) {
    unsigned __int128 d = static_cast<unsigned __int128>(t - g_clock.base_time) * g_clock.hz;
    return g_clock.base_cycles + static_cast<uint64_t>(d / 1000000000u);
}

} // namespace

EndState& end_state() {
    return g_end;
}
bool in_event() {
    return g_clock.in_event;
}

void reset_time(double time_limit_s) {
    g_clock = Clock{};
    g_clock.limit = time_limit_s > 0 ? static_cast<Time>(time_limit_s * 1e9 + 0.5) : 0;
    g_events.clear();
    g_event_times.clear();
    g_next_event = 1;
    g_end = EndState{};
}

uint64_t cycles_now() {
    return cycles_at(g_clock.now);
}

Time time_for_cycle(uint64_t cycle) {
    if (cycle <= g_clock.base_cycles)
        return g_clock.base_time;
    unsigned __int128 n = static_cast<unsigned __int128>(cycle - g_clock.base_cycles) * 1000000000u;
    return g_clock.base_time + static_cast<Time>((n + g_clock.hz - 1) / g_clock.hz);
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
    if (g_clock.in_event) {
        end_boot(EndReason::Error, "a model consumed time inside a timed event");
    }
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
        const Device* outer = poll_event_begin(it->first.id);
        g_event_times.erase(it->first.id);
        g_events.erase(it);
        g_clock.in_event = true;
        fn();
        g_clock.in_event = false;
        poll_device_leave(outer);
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
    if (!in_firmware_flow() || g_clock.in_event)
        return;
    advance_to(time_for_cycle(cycles_now() + n));
    preemption_point();
}

} // namespace detail

using namespace detail;

Time now() {
    return g_clock.now;
}

void consume(Time dt) {
    if (!in_firmware_flow() || g_clock.in_event)
        return;
    advance_to(g_clock.now + dt);
    preemption_point();
}

void set_cpu_hz(uint32_t hz) {
    if (hz == 0)
        end_boot(EndReason::Error, "core clock set to 0 Hz");
    if (hz == g_clock.hz)
        return;
    uint64_t c = cycles_now();
    g_clock.base_cycles = c;
    g_clock.base_time = g_clock.now;
    g_clock.hz = hz;
    systick_clock_changed();
    dwt_clock_changed();
}

uint32_t cpu_hz() {
    return g_clock.hz;
}

EventId at(Time t, std::function<void()> fn) {
    if (t < g_clock.now)
        t = g_clock.now;
    EventId id = g_next_event++;
    poll_event_scheduled(id);
    g_events.emplace(EventKey{t, id}, std::move(fn));
    g_event_times.emplace(id, t);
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
    g_event_times.erase(it);
    poll_event_cancelled(id);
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
