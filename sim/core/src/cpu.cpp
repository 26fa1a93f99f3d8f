// Exception model of the Cortex-M33: pending and active state, priorities with grouping,
// PRIMASK/BASEPRI, delivery at preemption points, tail-chaining, idle and the intrinsics.
#include "internal.h"

#include <sim/trace.h>

#include <vela_reg_impl.h>

#include <cstdio>

namespace sim {
namespace detail {
namespace {

Cpu g_cpu;

int to_exc(int irqn) {
    int exc = irqn + 16;
    if (exc < 1 || exc >= kExceptions) {
        end_boot(EndReason::Error, "interrupt number " + std::to_string(irqn) + " does not exist");
    }
    return exc;
}

// Negative for the fixed-priority exceptions; otherwise the 8-bit field.
int raw_priority(int exc) {
    if (exc == kExcNmi)
        return -2;
    if (exc == kExcHardFault)
        return -1;
    return g_cpu.exc[exc].priority & 0xF0;
}

// Group (preemption) priority: the bits above PRIGROUP.
int group_priority(int prio) {
    if (prio < 0)
        return prio;
    uint32_t sub_mask = (2u << g_cpu.prigroup) - 1u;
    return prio & static_cast<int>(~sub_mask & 0xFFu);
}

// pending_count counts the lines that could be taken if priorities allowed: pending (or
// asserted) and enabled; g_candidates holds the same lines as bits, so that choosing one looks at
// those lines only, in ascending exception number as a scan of every line would.
constexpr int kCandidateWords = (kExceptions + 63) / 64;
uint64_t g_candidates[kCandidateWords];

// Delivery found nothing it could take with these inputs; it need not look again until one of
// them changes (a line becomes or stops being a candidate, an exception is entered or left, a
// priority or the grouping is written, a mask changes, another flow runs).
struct Blocked {
    bool valid = false;
    uint64_t generation = 0;
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint32_t prigroup = 0;
    const Context* flow = nullptr;
};
Blocked g_blocked;
uint64_t g_generation = 0;

void recount(int exc) {
    ExceptionLine& l = g_cpu.exc[exc];
    bool now = (l.pending || l.asserted) && exc_enabled(exc);
    if (l.candidate == now)
        return;
    uint64_t bit = uint64_t(1) << (exc % 64);
    if (now) {
        ++g_cpu.pending_count;
        g_candidates[exc / 64] |= bit;
    } else {
        --g_cpu.pending_count;
        g_candidates[exc / 64] &= ~bit;
    }
    l.candidate = now;
    ++g_generation;
}

bool is_pending(int exc) {
    return g_cpu.exc[exc].pending || g_cpu.exc[exc].asserted;
}

bool is_active(int exc) {
    for (int a : current_context()->active) {
        if (a == exc)
            return true;
    }
    return false;
}

// The pending exception that would be taken now, or 0: the lowest priority value, and of equal
// values the lowest exception number.
int pick(int threshold) {
    int best = 0;
    int best_prio = 0;
    for (int w = 0; w < kCandidateWords; ++w) {
        for (uint64_t bits = g_candidates[w]; bits; bits &= bits - 1) {
            int exc = w * 64 + __builtin_ctzll(bits);
            if (is_active(exc))
                continue;
            // PendSV switches contexts: only from thread mode, whatever its priority
            if (exc == kExcPendSv && !current_context()->active.empty())
                continue;
            int p = raw_priority(exc);
            if (group_priority(p) >= threshold)
                continue;
            if (!best || p < best_prio) {
                best = exc;
                best_prio = p;
            }
        }
    }
    return best;
}

bool blocked_still() {
    const Blocked& b = g_blocked;
    return b.valid && b.generation == g_generation && b.primask == g_cpu.primask &&
           b.basepri == g_cpu.basepri && b.prigroup == g_cpu.prigroup &&
           b.flow == current_context();
}

void note_blocked() {
    g_blocked = Blocked{
        true, g_generation, g_cpu.primask, g_cpu.basepri, g_cpu.prigroup, current_context()};
}

void take(int exc) {
    if (!g_cpu.vectors || static_cast<size_t>(exc) >= g_cpu.vector_count || !g_cpu.vectors[exc]) {
        end_boot(
            EndReason::Error,
            "exception " + std::to_string(exc) + " taken without a handler in the vector table");
    }
    g_cpu.exc[exc].pending = false;
    recount(exc);
    trace("nvic", "take %d", exc - 16);
    Context* ctx = current_context();
    ctx->active.push_back(exc);
    ++g_generation;
    ++g_cpu.handlers_taken;
    g_cpu.masked_wfi_spins = 0;
    g_cpu.event_register = true; // exception entry is a wake-up event
    consume_cycles(kExceptionEntryCycles);
    g_cpu.vectors[exc]();
    // back on this flow's own host stack: its context is `ctx` again
    ctx->active.pop_back();
    ++g_generation;
}

} // namespace

Cpu& cpu() {
    return g_cpu;
}

void cpu_reset_state() {
    g_cpu = Cpu{};
    for (uint64_t& w : g_candidates)
        w = 0;
    g_blocked = Blocked{};
    ++g_generation;
}

void delivery_inputs_changed() {
    ++g_generation;
}

bool exc_enabled(int exc) {
    switch (exc) {
    case kExcNmi:
    case kExcHardFault:
    case kExcSvc:
    case kExcDebugMon:
    case kExcPendSv:
    case kExcSysTick:
        return true;
    case kExcMemManage:
        return g_cpu.shcsr & (1u << 16);
    case kExcBusFault:
        return g_cpu.shcsr & (1u << 17);
    case kExcUsageFault:
        return g_cpu.shcsr & (1u << 18);
    case kExcSecureFault:
        return g_cpu.shcsr & (1u << 19);
    default:
        return exc >= 16 && g_cpu.exc[exc].enabled;
    }
}

void exc_set_pending(int exc, bool pending) {
    g_cpu.exc[exc].pending = pending;
    recount(exc);
}

void exc_set_enabled(int exc, bool enabled) {
    g_cpu.exc[exc].enabled = enabled;
    recount(exc);
}

void shcsr_write(uint32_t value) {
    g_cpu.shcsr = value & (0xFu << 16);
    for (int exc : {kExcMemManage, kExcBusFault, kExcUsageFault, kExcSecureFault})
        recount(exc);
}

int exec_priority(bool honour_primask) {
    int prio = 256;
    for (int a : current_context()->active) {
        int g = group_priority(raw_priority(a));
        if (g < prio)
            prio = g;
    }
    if (g_cpu.basepri) {
        int g = group_priority(static_cast<int>(g_cpu.basepri & 0xF0));
        if (g < prio)
            prio = g;
    }
    if (honour_primask && (g_cpu.primask & 1u) && prio > 0)
        prio = 0;
    return prio;
}

bool wake_pending(bool honour_primask) {
    return g_cpu.pending_count && pick(exec_priority(honour_primask)) != 0;
}

void deliver() {
    if (!in_firmware_flow() || in_event())
        return;
    while (g_cpu.pending_count) {
        if (blocked_still())
            return;
        int exc = pick(exec_priority(true));
        if (!exc) {
            note_blocked();
            return;
        }
        take(exc);
    }
}

void preemption_point() {
    if (!in_firmware_flow() || in_event())
        return;
    if (end_state().requested != EndReason::Running)
        finish_requested();
    deliver();
}

void take_fault(int exc, uint32_t cfsr_bits, uint32_t address) {
    g_cpu.cfsr |= cfsr_bits;
    if (exc == kExcMemManage && (cfsr_bits & (1u << 7)))
        g_cpu.mmfar = address;
    if (exc == kExcBusFault && (cfsr_bits & (1u << 15)))
        g_cpu.bfar = address;
    int threshold = exec_priority(true);
    if (exc != kExcHardFault &&
        (!exc_enabled(exc) || group_priority(raw_priority(exc)) >= threshold)) {
        g_cpu.hfsr |= 1u << 30; // FORCED
        exc = kExcHardFault;
    }
    if (exc == kExcHardFault && -1 >= exec_priority(false)) {
        end_boot(EndReason::Halt, "lockup: fault inside HardFault or NMI");
    }
    if (!in_firmware_flow()) {
        end_boot(EndReason::Error, "processor fault outside a firmware flow");
    }
    exc_set_pending(exc, true);
    take(exc);
}

// WFI/WFE and idle: sleep until an interrupt could be taken (PRIMASK aside, as the core wakes
// on a pending interrupt even when PRIMASK keeps it from being taken).
void sleep_until_wake(bool idle) {
    consume_cycles(0); // the work that led here, and the interrupts it let through
    uint64_t before = g_cpu.handlers_taken;
    bool masked = g_cpu.primask & 1u;
    if (masked && wake_pending(false)) {
        // Returns at once on the device; a loop doing only this would spin for ever.
        if (++g_cpu.masked_wfi_spins > 64) {
            end_boot(EndReason::Halt, "WFI loop with interrupts masked");
        }
        return;
    }
    tickless_begin();
    for (;;) {
        if (wake_pending(false))
            tickless_end(); // the kernel's tick count is current before any handler
        deliver();
        if (g_cpu.handlers_taken != before)
            return;
        if (!idle && wake_pending(false))
            return;
        if (!has_events()) {
            if (g_cpu.primask & 1u) {
                end_boot(EndReason::Halt, "WFI with interrupts masked and nothing left to wake it");
            }
            end_boot(EndReason::Idle, "no flow can run and no event is left");
        }
        advance_to(next_event_time());
        if (end_state().requested != EndReason::Running)
            finish_requested();
        if (!idle && wake_pending(false)) {
            tickless_end();
            deliver();
            return;
        }
    }
}

} // namespace detail

using namespace detail;

void irq_pend(int irqn) {
    int exc = to_exc(irqn);
    trace("nvic", "pend %d", irqn);
    exc_set_pending(exc, true);
}

void irq_level(int irqn, bool asserted) {
    int exc = to_exc(irqn);
    if (g_cpu.exc[exc].asserted != asserted)
        trace("nvic", "line %d %s", irqn, asserted ? "high" : "low");
    g_cpu.exc[exc].asserted = asserted;
    recount(exc);
}

bool irq_enabled(int irqn) {
    return exc_enabled(to_exc(irqn));
}

uint32_t current_exception() {
    const auto& a = current_context()->active;
    return a.empty() ? 0u : static_cast<uint32_t>(a.back());
}

bool in_interrupt() {
    return current_exception() != 0;
}

bool irq_pending(int irqn) {
    return is_pending(to_exc(irqn));
}
bool irq_active(int irqn) {
    return is_active(to_exc(irqn));
}
uint8_t irq_priority(int irqn) {
    return g_cpu.exc[to_exc(irqn)].priority;
}
uint32_t cpu_primask() {
    return g_cpu.primask;
}
uint32_t cpu_basepri() {
    return g_cpu.basepri;
}
uint64_t cpu_handlers_taken() {
    return g_cpu.handlers_taken;
}

void cpu_fault(int irqn, uint32_t cfsr_bits, uint32_t address) {
    take_fault(to_exc(irqn), cfsr_bits, address);
}

void cpu_idle() {
    if (!in_firmware_flow())
        end_boot(EndReason::Error, "idle outside a firmware flow");
    sleep_until_wake(true);
}

} // namespace sim

using namespace sim;
using namespace sim::detail;

extern "C" {

void sim_cpu_idle(void) {
    cpu_idle();
}

void sim_cpu_pend_sv(void) {
    exc_set_pending(kExcPendSv, true);
    preemption_point();
}

void sim_cpu_set_vector_table(void (*const* table)(void), size_t entries) {
    g_cpu.vectors = table;
    g_cpu.vector_count = entries;
}

void __disable_irq(void) {
    g_cpu.primask = 1;
}

void __enable_irq(void) {
    g_cpu.primask = 0;
    g_cpu.masked_wfi_spins = 0;
    preemption_point();
}

uint32_t __get_PRIMASK(void) {
    return g_cpu.primask;
}

void __set_PRIMASK(uint32_t primask) {
    g_cpu.primask = primask & 1u;
    if (!g_cpu.primask) {
        g_cpu.masked_wfi_spins = 0;
        preemption_point();
    }
}

uint32_t __get_BASEPRI(void) {
    return g_cpu.basepri;
}

void __set_BASEPRI(uint32_t basepri) {
    uint32_t old = g_cpu.basepri;
    g_cpu.basepri = basepri & 0xF0u;
    if (g_cpu.basepri == 0 || (old != 0 && g_cpu.basepri > old))
        preemption_point();
}

void __set_BASEPRI_MAX(uint32_t basepri) {
    uint32_t v = basepri & 0xF0u;
    if (v != 0 && (g_cpu.basepri == 0 || v < g_cpu.basepri))
        g_cpu.basepri = v;
}

uint32_t __get_IPSR(void) {
    return current_exception();
}
uint32_t __get_CONTROL(void) {
    return g_cpu.control;
}
void __set_CONTROL(uint32_t control) {
    g_cpu.control = control & 0x7u;
}

void __WFI(void) {
    if (!in_firmware_flow())
        return;
    sleep_until_wake(false);
}

void __WFE(void) {
    if (!in_firmware_flow())
        return;
    if (g_cpu.event_register) {
        g_cpu.event_register = false;
        return;
    }
    sleep_until_wake(false);
    g_cpu.event_register = false;
}

void __SEV(void) {
    g_cpu.event_register = true;
}
void __NOP(void) {
    consume_cycles(1);
}
void __DSB(void) {}
void __ISB(void) {
    preemption_point();
}
void __DMB(void) {}

void __BKPT(uint32_t value) {
    char b[64];
    std::snprintf(b, sizeof b, "breakpoint 0x%02X", static_cast<unsigned>(value & 0xFFu));
    end_boot(EndReason::Halt, b);
}

} // extern "C"

extern "C" void vela_cpu_start_image(uint32_t vector_table) {
    char b[80];
    std::snprintf(b, sizeof b, "jump to the image at 0x%08X", static_cast<unsigned>(vector_table));
    end_boot(EndReason::Reset, b);
}
