// System control space of the Cortex-M33 (0xE000E000): SysTick, NVIC, SCB, MPU, debug control,
// FPU control; and the DWT cycle counter (0xE0001000).
#include "internal.h"

#include <cstdio>
#include <map>

namespace sim {
namespace detail {
namespace {

constexpr uint32_t kCpuid = 0x410FD214u; // Cortex-M33 r0p4

// Narrow accesses are folded into the aligned word: value shifted into place plus a byte mask.
struct WordAccess {
    // Narrow writes reach the register code in this shape, so each register needs only one
    // word-wide handler. Bits of the value outside the mask are zero.
    uint32_t offset; // aligned
    uint32_t value;
    uint32_t mask;
};
// The byte position inside the word gives the shift. Writing byte 0xAB at offset 0x0E gives offset
// 0x0C, shift 16, mask 0x00FF0000 and value 0x00AB0000. Full words take their own branch because
// shifting a 32-bit one by 32 is undefined in C++.
WordAccess widen(uint32_t offset, uint32_t value, unsigned size) {
    unsigned shift = (offset & 3u) * 8u;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (((1u << (size * 8u)) - 1u) << shift);
    return WordAccess{offset & ~3u, (value << shift) & mask, mask};
}
// Inverse of widen for reads: the whole word is fetched first and the wanted bytes are shifted
// down. A byte read at offset 0x0E returns bits 16 to 23 of the word at 0x0C.
uint32_t narrow(uint32_t word, uint32_t offset, unsigned size) {
    unsigned shift = (offset & 3u) * 8u;
    if (size >= 4)
        return word;
    return (word >> shift) & ((1u << (size * 8u)) - 1u);
}

// ---- SysTick ----------------------------------------------------------------------------------
// The counter reaches 0 at tick `zero` and then every load + 1 ticks; before `zero` it is still
// counting down from an earlier value (a new LOAD takes effect at the next reload).
struct SysTick {
    uint32_t ctrl = 0; // ENABLE, TICKINT, CLKSOURCE (COUNTFLAG kept separately)
    uint32_t load = 0;
    bool countflag = false;
    uint64_t zero = 0;   // a tick at which the counter is 0 (in ticks of the current source)
    // This value is what VAL reads while the counter stands still, and also where counting resumes
    // when it is started again.
    uint32_t frozen = 0; // VAL while not counting
    // Id of the scheduled wrap event; 0 means that none is pending.
    EventId event = 0;
    // ENABLE alone is not enough: with a LOAD of 0 the counter stands still, so VAL comes from
    // `frozen` and no event is scheduled.
    bool running() const { return (ctrl & 1u) && load != 0; }
    unsigned divider() const { return (ctrl & 4u) ? 1u : 8u; } // CLKSOURCE 0: HCLK / 8
    uint64_t period() const { return uint64_t(load) + 1u; }
};
SysTick g_st;
const Device* g_st_owner = nullptr; // the SCS: SysTick's events are its own, whoever reprograms it

// Ticks are not stored anywhere but derived from the cycle counter, rounding down: at HCLK / 8,
// cycles 8000 to 8007 are all tick 1000. A tick number therefore only has meaning together with
// the divider it was made with.
uint64_t st_ticks_now() {
    return cycles_now() / g_st.divider();
}

// Ticks from now to the next time the counter is 0 (0 when it is 0 now).
uint64_t st_to_zero() {
    // Past `zero` the count repeats with the period. With load 99 and zero 1000, tick 1030 is 30
    // into the period of 100, so 70 ticks remain. Up to `zero` the plain distance is used, which
    // may be longer than one period after LOAD was lowered.
    uint64_t t = st_ticks_now();
    if (t <= g_st.zero)
        return g_st.zero - t;
    uint64_t pos = (t - g_st.zero) % g_st.period();
    return pos == 0 ? 0 : g_st.period() - pos;
}

uint32_t st_val() {
    if (!g_st.running())
        return g_st.frozen;
    return static_cast<uint32_t>(st_to_zero());
}

// Declared early because the wrap event and its scheduling need each other: st_schedule registers
// st_wrap, and st_wrap schedules the next wrap.
void st_schedule();

// Runs as the event at each zero crossing. The event id is cleared first, since this event has
// already fired and st_schedule would otherwise try to cancel it.
void st_wrap() {
    g_st.event = 0;
    g_st.countflag = true;
    // COUNTFLAG is set whether or not TICKINT is on; only the interrupt depends on it.
    // tickless_wrap is asked only when an interrupt is due, and a true result suppresses it. Line
    // -1 is exception 15, SysTick, as exceptions are lines plus 16.
    if ((g_st.ctrl & 2u) && !tickless_wrap())
        irq_pend(-1);
    st_schedule();
}

void st_schedule() {
    if (g_st.event)
        cancel(g_st.event);
    g_st.event = 0;
    if (!g_st.running())
        return;
    uint64_t d = st_to_zero();
    if (d == 0)
        d = g_st.period();
    uint64_t wrap_tick = st_ticks_now() + d;
    const ModelScope scope(g_running.name, g_st_owner);
    g_st.event = at(time_for_cycle(wrap_tick * g_st.divider()), st_wrap);
}

// Start counting from VAL = v at the current tick (v 0: reload on the next tick).
void st_start_from(uint32_t v) {
    // Only `zero` has to move, as the current value follows from it. Starting at tick 1000 with v
    // 70 puts the zero at 1070; with v 0 and load 99 it is at 1100, one full period on.
    g_st.zero = st_ticks_now() + (v == 0 ? g_st.period() : v);
    st_schedule();
}

// ---- NVIC / SCB helpers -------------------------------------------------------------------------
uint32_t line_bits(unsigned word, bool (*pred)(int exc)) {
    uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
        unsigned line = word * 32u + b;
        if (line >= unsigned(kExternalLines))
            break;
        if (pred(int(line) + 16))
            v |= 1u << b;
    }
    return v;
}
bool pred_enabled(int exc) {
    return cpu().exc[exc].enabled;
}
bool pred_pending(int exc) {
    // A line reads as pending either because its pending state is latched or because a device
    // still holds it asserted.
    return cpu().exc[exc].pending || cpu().exc[exc].asserted;
}
bool pred_active(int exc) {
    return irq_active(exc - 16);
}

// ---- MPU
// ------------------------------------------------------------------------------------------
struct Mpu {
    uint32_t ctrl = 0;
    uint32_t rnr = 0;
    MpuRegion region[kMpuRegions];
    uint32_t mair[2] = {0, 0};
};
Mpu g_mpu;
unsigned g_mpu_writes = 0; // writes to the MPU's registers so far

// The last data access the MPU let through: a polling loop asks about one address over and over.
struct MpuPassed {
    bool valid = false;
    unsigned writes = 0;
    uint32_t address = 0;
    bool write = false, privileged = false, negative_priority = false;
};
MpuPassed g_mpu_passed;

// ---- debug control ------------------------------------------------------------------------------
struct Debug {
    bool debugger = false;
    uint32_t dhcsr_ctrl = 0; // C_HALT/C_STEP/C_MASKINTS as written by a debugger (stored only)
    uint32_t demcr = 0;
};
Debug g_dbg;

// ---- DWT ----------------------------------------------------------------------------------------
struct Dwt {
    uint32_t ctrl = 0x40000000u; // NUMCOMP = 4, cycle counter present
    // While counting, the value is a start count plus the cycles elapsed since; while stopped it
    // is `frozen`. Nothing has to be updated per cycle.
    bool counting = false;
    uint32_t count_at_start = 0;
    uint64_t cycles_at_start = 0;
    uint32_t frozen = 0;
};
Dwt g_dwt;

// CYCCNT needs both its own enable, bit 0 of DWT_CTRL, and TRCENA, bit 24 of DEMCR. The two live
// in different devices, so a write to either register has to call dwt_update_counting.
bool dwt_should_count() {
    return (g_dwt.ctrl & 1u) && (g_dbg.demcr & (1u << 24));
}

uint32_t dwt_cyccnt() {
    if (!g_dwt.counting)
        return g_dwt.frozen;
    // The 64-bit difference is cut to 32 bits and added modulo 2^32, so the count wraps as the
    // 32-bit register does: a start count of 0xFFFFFFF0 reads 0x10 after 32 cycles.
    return g_dwt.count_at_start + static_cast<uint32_t>(cycles_now() - g_dwt.cycles_at_start);
}

// Acts only on a change between counting and stopped, so repeated writes of the same enable bits
// do not disturb the count.
void dwt_update_counting() {
    bool should = dwt_should_count();
    if (should == g_dwt.counting)
        return;
    if (should) {
        g_dwt.count_at_start = g_dwt.frozen;
        g_dwt.cycles_at_start = cycles_now();
    } else {
        // dwt_cyccnt must still see `counting` as true here to return the live value, so the flag
        // is changed only after both branches.
        g_dwt.frozen = dwt_cyccnt();
    }
    g_dwt.counting = should;
}

// ---- other storage registers --------------------------------------------------------------------
struct Misc {
    uint32_t scr = 0;
    uint32_t ccr = 0x00000201u; // STKALIGN-like reset bits, DIV_0_TRP/UNALIGN_TRP clear
    uint32_t cpacr = 0;
    uint32_t fpccr = 0xC0000000u; // ASPEN, LSPEN
    uint32_t fpcar = 0;
    uint32_t fpdscr = 0;
    uint32_t dfsr = 0;
    std::map<uint32_t, uint32_t> other; // architecture registers kept as plain storage
};
Misc g_misc;

// Only the four enable bits, 16 to 19, come from stored state. Active and pending bits are
// gathered from the exception state at each read, so they cannot go stale. With MemManage enabled
// and an SVC handler active, and nothing else, the result is 0x00010080.
uint32_t shcsr_read() {
    const Cpu& c = cpu();
    uint32_t v = c.shcsr & (0xFu << 16);
    auto act = [](int exc) { return irq_active(exc - 16); };
    auto pend = [&](int exc) { return c.exc[exc].pending; };
    if (act(kExcMemManage))
        v |= 1u << 0;
    if (act(kExcBusFault))
        v |= 1u << 1;
    if (act(kExcHardFault))
        v |= 1u << 2;
    if (act(kExcUsageFault))
        v |= 1u << 3;
    if (act(kExcSecureFault))
        v |= 1u << 4;
    if (act(kExcNmi))
        v |= 1u << 5;
    if (act(kExcSvc))
        v |= 1u << 7;
    if (act(kExcDebugMon))
        v |= 1u << 8;
    if (act(kExcPendSv))
        v |= 1u << 10;
    if (act(kExcSysTick))
        v |= 1u << 11;
    if (pend(kExcUsageFault))
        v |= 1u << 12;
    if (pend(kExcMemManage))
        v |= 1u << 13;
    if (pend(kExcBusFault))
        v |= 1u << 14;
    if (pend(kExcSvc))
        v |= 1u << 15;
    if (pend(kExcSecureFault))
        v |= 1u << 20;
    if (pend(kExcHardFault))
        v |= 1u << 21;
    return v;
}

uint32_t icsr_read() {
    const Cpu& c = cpu();
    uint32_t v = current_exception() & 0x1FFu;
    const auto& active = current_context()->active;
    if (active.size() <= 1)
        v |= 1u << 11; // RETTOBASE
    int best = 0, best_prio = 0;
    bool any_irq = false;
    for (int exc = 2; exc < kExceptions; ++exc) {
        if (!(c.exc[exc].pending || c.exc[exc].asserted) || !exc_enabled(exc))
            continue;
        if (exc >= 16)
            any_irq = true;
        // NMI and HardFault have fixed priorities below every configurable one, so they sort ahead
        // even of priority 0.
        int p = exc == kExcNmi ? -2 : exc == kExcHardFault ? -1 : (c.exc[exc].priority & 0xF0);
        if (!best || p < best_prio) {
            best = exc;
            best_prio = p;
        }
    }
    v |= uint32_t(best & 0x1FF) << 12;
    if (any_irq)
        v |= 1u << 22;
    if (c.exc[kExcSysTick].pending)
        v |= 1u << 26;
    if (c.exc[kExcPendSv].pending)
        v |= 1u << 28;
    if (c.exc[kExcNmi].pending)
        v |= 1u << 31;
    return v;
}

class Scs final : public Device {
  public:
    // SysTick VAL follows time, reading CTRL clears COUNTFLAG
    bool read_is_pure(uint32_t offset) const override { return false; }
    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t off = offset & ~3u;
        if (off >= 0x400 && off < 0x5F0) { // NVIC IPR, byte per line
            uint32_t v = 0;
            for (unsigned i = 0; i < 4; ++i) {
                unsigned line = off - 0x400 + i;
                if (line < unsigned(kExternalLines))
                    v |= uint32_t(cpu().exc[line + 16].priority) << (8 * i);
            }
            return narrow(v, offset, size);
        }
        if (off >= 0xD18 && off <= 0xD20) { // SHPR1..3
            uint32_t v = 0;
            for (unsigned i = 0; i < 4; ++i) {
                // SHPR1 starts at exception 4. A byte read at 0xD23 uses word 0xD20, exceptions 12
                // to 15, and returns its top byte, the SysTick priority.
                int exc = int(off - 0xD18 + 4 + i);
                v |= uint32_t(cpu().exc[exc].priority) << (8 * i);
            }
            return narrow(v, offset, size);
        }
        return narrow(read_word(off), offset, size);
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        WordAccess w = widen(offset, value, size);
        uint32_t off = w.offset;
        if (off >= 0x400 && off < 0x5F0) {
            for (unsigned i = 0; i < 4; ++i) {
                if (!(w.mask & (0xFFu << (8 * i))))
                    continue;
                unsigned line = off - 0x400 + i;
                if (line < unsigned(kExternalLines)) {
                    cpu().exc[line + 16].priority = uint8_t((w.value >> (8 * i)) & 0xF0u);
                }
            }
            // A new priority can change which pending interrupt is to be taken, so the delivery
            // code is told once, after all bytes are stored.
            delivery_inputs_changed();
            return;
        }
        if (off >= 0xD18 && off <= 0xD20) {
            for (unsigned i = 0; i < 4; ++i) {
                if (!(w.mask & (0xFFu << (8 * i))))
                    continue;
                int exc = int(off - 0xD18 + 4 + i);
                // only the configurable system exceptions have a priority field
                bool field = exc == kExcMemManage || exc == kExcBusFault || exc == kExcUsageFault ||
                             exc == kExcSecureFault || exc == kExcSvc || exc == kExcDebugMon ||
                             exc == kExcPendSv || exc == kExcSysTick;
                if (field)
                    cpu().exc[exc].priority = uint8_t((w.value >> (8 * i)) & 0xF0u);
            }
            delivery_inputs_changed();
            return;
        }
        write_word(off, w.value, w.mask);
    }

  private:
    static uint32_t merge(uint32_t old, const uint32_t v, uint32_t mask) {
        return (old & ~mask) | (v & mask);
    }

    uint32_t read_word(uint32_t off) {
        Cpu& c = cpu();
        if (off >= 0x100 && off < 0x140)
            return line_bits((off - 0x100) / 4, pred_enabled);
        if (off >= 0x180 && off < 0x1C0)
            return line_bits((off - 0x180) / 4, pred_enabled);
        if (off >= 0x200 && off < 0x240)
            return line_bits((off - 0x200) / 4, pred_pending);
        if (off >= 0x280 && off < 0x2C0)
            return line_bits((off - 0x280) / 4, pred_pending);
        if (off >= 0x300 && off < 0x340)
            return line_bits((off - 0x300) / 4, pred_active);
        if (off >= 0x380 && off < 0x3C0)
            return 0;                       // ITNS: everything non-secure here
        if (off >= 0xDA4 && off <= 0xDB8) { // RBAR_A1..A3 / RLAR_A1..A3
            // Each alias is an RBAR/RLAR pair of 8 bytes, counted from the main pair at 0xD9C, and
            // selects within the group of four regions that RNR points into. With RNR 5, offset
            // 0xDB0 is alias 2, second word: RLAR of region 6.
            unsigned alias = (off - 0xD9C) / 8;
            unsigned n = (g_mpu.rnr & ~3u) + alias;
            bool rlar = ((off - 0xD9C) % 8) != 0;
            return n < kMpuRegions ? (rlar ? g_mpu.region[n].rlar : g_mpu.region[n].rbar) : 0;
        }
        switch (off) {
        case 0x004:
            // Number of 32-line words, rounded up, less one: 125 lines would need 4 words and read
            // as 3.
            return (kExternalLines + 31) / 32 - 1; // ICTR
        case 0x010: {
            uint32_t v = g_st.ctrl | (g_st.countflag ? 1u << 16 : 0);
            g_st.countflag = false; // cleared by reading
            return v;
        }
        case 0x014:
            return g_st.load;
        case 0x018:
            return st_val();
        case 0x01C:
            return 0x80000000u | 0x40000000u; // CALIB: no reference clock, TENMS unknown
        case 0xD00:
            return kCpuid;
        case 0xD04:
            return icsr_read();
        case 0xD08:
            return c.vtor;
        case 0xD0C:
            return (0xFA05u << 16) | (c.prigroup << 8);
        case 0xD10:
            return g_misc.scr;
        case 0xD14:
            return g_misc.ccr;
        case 0xD24:
            return shcsr_read();
        case 0xD28:
            return c.cfsr;
        case 0xD2C:
            return c.hfsr;
        case 0xD30:
            return g_misc.dfsr;
        case 0xD34:
            return c.mmfar;
        case 0xD38:
            return c.bfar;
        case 0xD3C:
            return 0;
        case 0xD88:
            return g_misc.cpacr;
        case 0xD90:
            return kMpuRegions << 8; // MPU_TYPE: DREGION
        case 0xD94:
            return g_mpu.ctrl;
        case 0xD98:
            return g_mpu.rnr;
        case 0xD9C:
            return g_mpu.rnr < kMpuRegions ? g_mpu.region[g_mpu.rnr].rbar : 0;
        case 0xDA0:
            return g_mpu.rnr < kMpuRegions ? g_mpu.region[g_mpu.rnr].rlar : 0;
        case 0xDC0:
            return g_mpu.mair[0];
        case 0xDC4:
            return g_mpu.mair[1];
        case 0xDF0: // DHCSR: C_DEBUGEN follows the attached debugger; S_REGRDY always
            return (g_dbg.debugger ? 1u : 0u) | (g_dbg.debugger ? g_dbg.dhcsr_ctrl : 0u) |
                   (1u << 16);
        case 0xDFC:
            return g_dbg.demcr;
        case 0xF00:
            return 0; // STIR is write-only
        case 0xF34:
            return g_misc.fpccr;
        case 0xF38:
            return g_misc.fpcar;
        case 0xF3C:
            return g_misc.fpdscr;
        default: {
            // Looked up with find rather than indexing, so that reading a register never written
            // gives 0 without adding an entry.
            auto it = g_misc.other.find(off);
            return it == g_misc.other.end() ? 0 : it->second;
        }
        }
    }

    void write_word(uint32_t off, uint32_t v, uint32_t mask) {
        Cpu& c = cpu();
        v &= mask;
        auto for_lines = [&](uint32_t base, auto fn) {
            unsigned word = (off - base) / 4;
            for (unsigned b = 0; b < 32; ++b) {
                unsigned line = word * 32u + b;
                if (line >= unsigned(kExternalLines))
                    break;
                if (v & (1u << b))
                    fn(int(line) + 16);
            }
        };
        if (off >= 0x100 && off < 0x140)
            return for_lines(0x100, [&](int e) { exc_set_enabled(e, true); });
        if (off >= 0x180 && off < 0x1C0)
            return for_lines(0x180, [&](int e) { exc_set_enabled(e, false); });
        if (off >= 0x200 && off < 0x240)
            return for_lines(0x200, [&](int e) { exc_set_pending(e, true); });
        if (off >= 0x280 && off < 0x2C0)
            return for_lines(0x280, [&](int e) { exc_set_pending(e, false); });
        if (off >= 0x300 && off < 0x3C0)
            return; // IABR read-only, ITNS ignored
        if (off >= 0xD94 && off <= 0xDC4)
            ++g_mpu_writes; // the verdict kept for the last access may no longer hold
        if (off >= 0xDA4 && off <= 0xDB8) {
            unsigned alias = (off - 0xD9C) / 8;
            unsigned n = (g_mpu.rnr & ~3u) + alias;
            bool rlar = ((off - 0xD9C) % 8) != 0;
            if (n < kMpuRegions)
                (rlar ? g_mpu.region[n].rlar : g_mpu.region[n].rbar) = v;
            return;
        }
        switch (off) {
        case 0x010: {
            bool was = g_st.running();
            uint32_t before_val = st_val();
            g_st.ctrl = merge(g_st.ctrl, v, mask) & 0x7u;
            if (g_st.running() && !was) {
                st_start_from(g_st.frozen);
            } else if (!g_st.running() && was) {
                g_st.frozen = before_val;
                st_schedule();
            } else if (g_st.running()) {
                st_start_from(before_val); // the clock source may have changed
            }
            return;
        }
        case 0x014: {
            bool was = g_st.running();
            uint32_t before_val = st_val();
            if (was)
                g_st.zero = st_ticks_now() + st_to_zero();
            g_st.load = merge(g_st.load, v, mask) & 0x00FFFFFFu;
            if (g_st.running() && !was) {
                st_start_from(g_st.frozen);
            } else if (!g_st.running() && was) {
                g_st.frozen = before_val;
                st_schedule();
            }
            // a new LOAD takes effect at the next reload; the phase is kept
            return;
        }
        case 0x018: // any write clears VAL and COUNTFLAG
            g_st.countflag = false;
            g_st.frozen = 0;
            if (g_st.running())
                st_start_from(0);
            return;
        case 0xD04:
            if (v & (1u << 31))
                exc_set_pending(kExcNmi, true);
            if (v & (1u << 28))
                exc_set_pending(kExcPendSv, true);
            if (v & (1u << 27))
                exc_set_pending(kExcPendSv, false);
            if (v & (1u << 26))
                exc_set_pending(kExcSysTick, true);
            if (v & (1u << 25))
                exc_set_pending(kExcSysTick, false);
            return;
        case 0xD08:
            c.vtor = merge(c.vtor, v, mask) & ~0x7Fu;
            return;
        case 0xD0C: {
            if (!(mask & 0xFFFF0000u) || (v >> 16) != 0x05FAu)
                return; // needs VECTKEY
            c.prigroup = (v >> 8) & 7u;
            if (v & (1u << 2))
                end_boot(EndReason::Reset, "system reset request (AIRCR.SYSRESETREQ)");
            return;
        }
        case 0xD10:
            g_misc.scr = merge(g_misc.scr, v, mask) & 0x1Eu;
            return;
        case 0xD14:
            g_misc.ccr = merge(g_misc.ccr, v, mask);
            return;
        case 0xD24:
            shcsr_write(merge(c.shcsr, v, mask));
            return;
        case 0xD28:
            c.cfsr &= ~v;
            return; // write 1 to clear
        case 0xD2C:
            c.hfsr &= ~v;
            return;
        case 0xD30:
            g_misc.dfsr &= ~v;
            return;
        case 0xD34:
            c.mmfar = merge(c.mmfar, v, mask);
            return;
        case 0xD38:
            c.bfar = merge(c.bfar, v, mask);
            return;
        case 0xD88:
            g_misc.cpacr = merge(g_misc.cpacr, v, mask);
            return;
        case 0xD94:
            g_mpu.ctrl = merge(g_mpu.ctrl, v, mask) & 7u;
            return;
        case 0xD98:
            g_mpu.rnr = merge(g_mpu.rnr, v, mask) & 0xFFu;
            return;
        case 0xD9C:
            if (g_mpu.rnr < kMpuRegions)
                g_mpu.region[g_mpu.rnr].rbar = merge(g_mpu.region[g_mpu.rnr].rbar, v, mask);
            return;
        case 0xDA0:
            if (g_mpu.rnr < kMpuRegions)
                g_mpu.region[g_mpu.rnr].rlar = merge(g_mpu.region[g_mpu.rnr].rlar, v, mask);
            return;
        case 0xDC0:
            g_mpu.mair[0] = merge(g_mpu.mair[0], v, mask);
            return;
        case 0xDC4:
            g_mpu.mair[1] = merge(g_mpu.mair[1], v, mask);
            return;
        case 0xDF0: // only a debugger's writes (with DBGKEY) change the control bits
            if ((mask & 0xFFFF0000u) && (v >> 16) == 0xA05Fu && g_dbg.debugger)
                g_dbg.dhcsr_ctrl = v & 0xEu;
            return;
        case 0xDFC:
            g_dbg.demcr = merge(g_dbg.demcr, v, mask) & 0x010F07F1u;
            dwt_update_counting();
            return;
        case 0xF00: {
            unsigned line = v & 0x1FFu;
            if (line < unsigned(kExternalLines))
                exc_set_pending(int(line) + 16, true);
            return;
        }
        case 0xF34:
            g_misc.fpccr = merge(g_misc.fpccr, v, mask);
            return;
        case 0xF38:
            g_misc.fpcar = merge(g_misc.fpcar, v, mask) & ~7u;
            return;
        case 0xF3C:
            g_misc.fpdscr = merge(g_misc.fpdscr, v, mask);
            return;
        case 0xD00:
        case 0x004:
        case 0x01C:
        case 0xD90:
            return; // read-only
        default:
            g_misc.other[off] = merge(g_misc.other[off], v, mask);
            return;
        }
    }
};

// Serves CTRL and CYCCNT from g_dwt and keeps other DWT registers as plain storage. The enable it
// depends on, TRCENA, belongs to the SCS device, so writes look at g_dbg.
class DwtDevice final : public Device {
  public:
    bool read_is_pure(uint32_t offset) const override { return false; } // CYCCNT follows time
    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t off = offset & ~3u;
        uint32_t v = 0;
        if (off == 0x0)
            v = g_dwt.ctrl;
        else if (off == 0x4)
            v = dwt_cyccnt();
        else {
            auto it = other_.find(off);
            v = it == other_.end() ? 0 : it->second;
        }
        return narrow(v, offset, size);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override {
        WordAccess w = widen(offset, value, size);
        // DWT registers ignore writes while trace is disabled (DEMCR.TRCENA)
        if (!(g_dbg.demcr & (1u << 24)))
            return;
        if (w.offset == 0x0) {
            g_dwt.ctrl = (g_dwt.ctrl & 0xFFFF0000u & ~w.mask) | (g_dwt.ctrl & 0xF0000000u) |
                         (w.value & 0x0000FFFFu) | ((g_dwt.ctrl & ~w.mask) & 0x0FFF0000u);
            dwt_update_counting();
        } else if (w.offset == 0x4) {
            uint32_t cur = dwt_cyccnt();
            uint32_t nv = (cur & ~w.mask) | w.value;
            // While counting, the written value becomes a new start point at the current cycle;
            // otherwise it simply replaces the frozen count.
            if (g_dwt.counting) {
                g_dwt.count_at_start = nv;
                g_dwt.cycles_at_start = cycles_now();
            } else {
                g_dwt.frozen = nv;
            }
        } else {
            other_[w.offset] = (other_[w.offset] & ~w.mask) | w.value;
        }
    }
    std::map<uint32_t, uint32_t> other_;
};

Scs* g_scs = nullptr;
DwtDevice* g_dwt_dev = nullptr;

// The default memory map's execute-never regions: Peripheral, the two Device regions and System.
bool default_map_xn(uint32_t address) {
    return (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
}

} // namespace

// Armv8-M protected memory system: whether the MPU lets an access through. Accesses to the
// private peripheral bus always use the default map; so do accesses at a negative execution
// priority (HardFault, NMI) unless HFNMIENA is set. An address that two enabled regions match
// faults. Without a matching region, privileged code gets the default map when PRIVDEFENA is set,
// and everything else faults. In a region, AP bit 1 makes it read-only and AP bit 0 opens it to
// unprivileged code; XN forbids execution.
bool mpu_verdict(uint32_t address, const MpuAccess& access) {
    bool in_ppb = address >= 0xE0000000u && address < 0xE0100000u;
    // Bit 0 of MPU_CTRL is ENABLE and bit 1 HFNMIENA. Under the default map only execution can be
    // refused; reads and writes pass.
    bool default_map =
        !(g_mpu.ctrl & 1u) || in_ppb || (access.negative_priority && !(g_mpu.ctrl & 2u));
    if (default_map)
        return !(access.execute && default_map_xn(address));
    const MpuRegion* hit = nullptr;
    // The search goes on after the first match, since a second one turns the result into a fault.
    // Base and limit both belong to the region.
    for (const MpuRegion& r : g_mpu.region) {
        if (!r.enabled() || address < r.base() || address > r.limit())
            continue;
        if (hit)
            return false;
        hit = &r;
    }
    if (!hit) {
        if (!access.privileged || !(g_mpu.ctrl & 4u))
            return false;
        return !(access.execute && default_map_xn(address));
    }
    // The two bits combine: 0 is read-write for privileged code only, 1 read-write for all, 2
    // read-only for privileged code only, 3 read-only for all.
    unsigned ap = hit->ap();
    if (access.write && (ap & 2u))
        return false;
    if (!access.privileged && !(ap & 1u))
        return false;
    return !(access.execute && hit->xn());
}

bool mpu_fault(uint32_t address, bool write) {
    if (!(g_mpu.ctrl & 1u))
        return false;
    // what mpu_verdict gives without asking more: the private peripheral bus (the cycle counter
    // read by every deadline) always takes the default map, where data is never refused
    if (address >= 0xE0000000u && address < 0xE0100000u)
        return false;
    MpuAccess access;
    access.write = write;
    access.privileged = in_interrupt() || !(cpu().control & 1u);
    // the priority only matters where HFNMIENA leaves the MPU off at a negative one
    access.negative_priority = !(g_mpu.ctrl & 2u) && exec_priority(false) < 0;
    const MpuPassed& p = g_mpu_passed;
    if (p.valid && p.writes == g_mpu_writes && p.address == address && p.write == write &&
        p.privileged == access.privileged && p.negative_priority == access.negative_priority)
        return false;
    if (mpu_verdict(address, access)) {
        g_mpu_passed = {
            true, g_mpu_writes, address, write, access.privileged, access.negative_priority};
        return false;
    }
    take_fault(kExcMemManage, kDaccviol | kMmarvalid, address);
    return true;
}

// The pending event was placed by the old clock rate. Scheduling again converts the same wrap tick
// to time at the new rate.
void systick_clock_changed() {
    // the count is kept; only the tick length changes
    if (g_st.running())
        st_schedule();
}

// Nothing to do: CYCCNT is derived from cycles, not from time, so a new rate does not disturb it.
void dwt_clock_changed() {}

bool is_cycle_counter(const Device* device, uint32_t offset) {
    return device == g_dwt_dev && (offset & ~3u) == 0x4;
}

void install_scs(const BootOptions& options) {
    g_st = SysTick{};
    g_mpu = Mpu{};
    g_mpu_passed = MpuPassed{};
    g_dbg = Debug{};
    g_dbg.debugger = options.debugger;
    g_dwt = Dwt{};
    g_misc = Misc{};
    delete g_scs;
    delete g_dwt_dev;
    g_scs = new Scs();
    g_st_owner = g_scs;
    g_dwt_dev = new DwtDevice();
    map(0xE000E000u, 0x1000u, g_scs, "SCS");
    map(0xE0001000u, 0x1000u, g_dwt_dev, "DWT");
}

} // namespace detail

bool mpu_allows(uint32_t address, const MpuAccess& access) {
    return detail::mpu_verdict(address, access);
}

// Gives a default-constructed region for a number out of range, so callers can loop without
// knowing the region count.
MpuRegion mpu_region(unsigned n) {
    return n < kMpuRegions ? detail::g_mpu.region[n] : MpuRegion{};
}
uint32_t mpu_ctrl() {
    return detail::g_mpu.ctrl;
}
uint32_t mpu_mair(unsigned n) {
    return n < 2 ? detail::g_mpu.mair[n] : 0;
}
uint32_t scb_vtor() {
    return detail::cpu().vtor;
}

} // namespace sim
