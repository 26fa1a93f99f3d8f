// Deferred model work: a model whose events, over a stretch of time, change nothing anyone can
// see until someone looks leaves them unscheduled and computes their effect when it is looked at.
// The core tells it when that is: before a firmware bus access to an address it watches, before
// a firmware write into the memory range it watches (its DMA source), and whenever the model's
// own control face or a neighbour model asks (deferred_catch_up()). Catching up must give the
// state the events would have given, at the same device times.
//
// Contract: host code of the simulated device. One deferred model at a time (set it to null to
// stop). Its catch_up(t) runs in model context; it may run events in the past with
// run_events_from() and must not consume time.
#pragma once

#include <sim/core.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

class Deferred {
  public:
    virtual ~Deferred() = default;
    // Brings the model's state to time t: what its events due at or before t would have done.
    virtual void catch_up(Time t) = 0;
    // True when a firmware access to this bus address must see the caught-up state.
    virtual bool watches(uint32_t address, bool write) const = 0;
};

// The deferred model, or null; while it is set, the hooks call it.
void deferred_set(Deferred* model);
// Catches the deferred model (if any) up to the present.
void deferred_catch_up();
// A host memory range whose firmware writes catch the deferred model up first (len 0: none).
void deferred_watch_memory(const void* begin, size_t len);
// The present as firmware code sees it: device time with the blocks run since the clock last
// caught up. Events due at or before it have fired.
Time firmware_now();
// Runs fn as a timed event at time `start` (at or before now), owned by `owner` (as if that
// device's event had scheduled it): now() reads the event's time, the events it schedules that
// are due at or before `until` run in order likewise, the others join the queue as scheduled.
void run_events_from(Time start, Time until, const Device* owner, const std::function<void()>& fn);
// The device whose event runs now (the owner of what it schedules), or null.
const Device* running_event_owner();

} // namespace sim
