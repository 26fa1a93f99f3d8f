// Tickless idle: while the CPU sleeps in thread mode, SysTick wraps that the kernel says would
// wake no task only set COUNTFLAG instead of pending the interrupt, and the kernel is told how
// many there were before anything else runs in the sleeping flow. The SysTick model keeps
// counting as before (VAL and the wrap times do not change); only the handler calls are saved.
#include "internal.h"

namespace sim {
namespace detail {

// Off by default: the firmware takes every tick on the device, and the handler's own work
// (which the skipped ticks leave out) costs device time.
const SettingsTable kTicklessSettings{setting_flag_decl(
    "cpu.tickless_idle",
    "faster idle: ticks that would wake no task are counted without running the handler; the "
    "tick count reads the same, but device times after a sleep differ by the handler work left "
    "out (tens of microseconds). 0: every tick interrupt is taken, as on the device")};
namespace {

struct Tickless {
    bool enabled = false; // setting cpu.tickless_idle
    uint32_t (*ticks_to_skip)(void) = nullptr;
    void (*skipped)(uint32_t) = nullptr;
    bool sleeping = false; // a sleep is absorbing wraps
    uint32_t left = 0;     // wraps it may still absorb
    uint32_t absorbed = 0;
    Time last = 0; // time of the last absorbed wrap
};
Tickless g_tl;

} // namespace

void tickless_install() {
    Tickless fresh;
    fresh.enabled = setting_flag("cpu.tickless_idle");
    g_tl = fresh;
}

void tickless_begin() {
    g_tl.sleeping = false;
    g_tl.absorbed = 0;
    if (!g_tl.enabled || !g_tl.ticks_to_skip || !in_firmware_flow() ||
        !current_context()->active.empty())
        return;
    g_tl.left = g_tl.ticks_to_skip();
    g_tl.sleeping = g_tl.left != 0;
}

bool tickless_wrap() {
    if (!g_tl.sleeping || g_tl.left == 0 || cpu().exc[kExcSysTick].pending)
        return false;
    --g_tl.left;
    ++g_tl.absorbed;
    g_tl.last = now();
    return true;
}

void tickless_end() {
    if (!g_tl.sleeping)
        return;
    g_tl.sleeping = false;
    uint32_t n = g_tl.absorbed;
    g_tl.absorbed = 0;
    if (n && g_tl.last == now()) {
        // A wrap at the instant of the wake: with ticking it would still be pending here, behind
        // or beside whatever wakes the CPU, so it is taken as the interrupt it was.
        --n;
        exc_set_pending(kExcSysTick, true);
    }
    if (n)
        g_tl.skipped(n);
}

} // namespace detail
} // namespace sim

extern "C" void sim_cpu_set_tickless(uint32_t (*ticks_to_skip)(void), void (*skipped)(uint32_t)) {
    using namespace sim::detail;
    g_tl.ticks_to_skip = skipped ? ticks_to_skip : nullptr;
    g_tl.skipped = ticks_to_skip ? skipped : nullptr;
    g_tl.sleeping = false;
}
