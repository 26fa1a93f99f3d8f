/*
 * Models a random number generator's registers on a deterministic sequence, so a given seed gives
 * the same values on each run. Enabling the generator schedules an event; when it fires, a value
 * or an injected error is put in the registers, and reading the value schedules the next one.
 * Errors stop this cycle until the firmware has done the recovery steps. The interrupt line is
 * recomputed from control and status after register accesses and events.
 */
#include "models/rng/rng_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"
#include "models/rcc/rcc_model.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <stm32u5xx.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace sim {

namespace {

const SettingsTable kSettings{
    setting_number_decl(
        "rng.seed", 0, UINT64_MAX, "1", "seed of the random generator's deterministic sequence"),
    setting_number_decl(
        "rng.clock_error",
        0,
        UINT32_MAX,
        "0",
        "the K-th random value (from 1) comes with a clock error; 0: none"),
    setting_number_decl(
        "rng.seed_error",
        0,
        UINT32_MAX,
        "0",
        "the K-th random value (from 1) comes with a seed error; 0: none"),
};
std::unique_ptr<RngModel> g_rng;

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

// Depends on seed and index alone, so a value can be recomputed without running the model. The
// result is bits 16 to 47 of the mixed word.
uint32_t RngModel::sequence_value(uint64_t seed, unsigned index) {
    return uint32_t(splitmix(seed * 0x100000001B3ull + index) >> 16);
}

RngModel::RngModel(const board::Peripheral& wiring) : irqn_(wiring.irqs.line[0]) {
    map(wiring.base, wiring.size, this, wiring.name);
    seed_ = setting_number("rng.seed");
    clock_error_at_ = unsigned(setting_number("rng.clock_error"));
    seed_error_at_ = unsigned(setting_number("rng.seed_error"));
}

// The line is a level: it stays up while IE and one of the three flags are set, and drops once the
// last flag is cleared.
void RngModel::update_irq() {
    bool line = (cr_ & RNG_CR_IE) && (sr_ & (RNG_SR_DRDY | RNG_SR_CEIS | RNG_SR_SEIS));
    irq_level(irqn_, line);
}

// Keeps at most one event in flight and starts none while a value is unread or an error is
// unresolved, so callers may call it after any change.
void RngModel::schedule() {
    if (event_pending_ || !enabled() || (sr_ & RNG_SR_DRDY) || waiting_clear_ || recovery_reads_)
        return;
    event_pending_ = true;
    event_ = after(kReadyDelay, [this] {
        // Cleared before producing, since a flag left set would block each later schedule().
        event_pending_ = false;
        produce();
    });
}

void RngModel::produce() {
    if (!enabled())
        return;
    if (rcc::kernel_hz(rcc::Kernel::Rng) == 0) {
        // The part flags a clock error and never produces: a driver that clears CEIS and waits
        // on would wait for ever, so the boot ends here with the reason.
        static const char* const kSources[4] = {"HSI48", "HSI48 / 2", "HSI16", "a reserved code"};
        const unsigned sel = (rcc::reg(0xE4) >> 12) & 3u; // CCIPR2.RNGSEL
        sr_ |= RNG_SR_CECS | RNG_SR_CEIS;
        update_irq();
        request_end(
            EndReason::Error,
            std::string("rng: no kernel clock: RCC CCIPR2.RNGSEL selects ") + kSources[sel] +
                (sel == 3 ? "" : ", which is not running"));
        return;
    }
    // Faults leave produced_ alone, so no value is lost. With both error settings at 3, the third
    // attempt raises the clock error, the next the seed error, and the one after recovery delivers
    // value 3.
    unsigned index = produced_ + 1;
    if (clock_error_next_ || (clock_error_at_ && index == clock_error_at_)) {
        clock_error_next_ = false;
        clock_error_at_ = 0;
        sr_ |= RNG_SR_CEIS; // the clock recovered at once: CECS is not left set
        waiting_clear_ = true;
    } else if (seed_error_next_ || (seed_error_at_ && index == seed_error_at_)) {
        seed_error_next_ = false;
        seed_error_at_ = 0;
        sr_ |= RNG_SR_SEIS | RNG_SR_SECS;
        waiting_clear_ = true;
        // Recovery needs SEIS cleared first, then 12 data reads; only the last of them lets
        // production resume.
        recovery_reads_ = 12;
    } else {
        dr_ = sequence_value(seed_, index);
        produced_ = index;
        sr_ |= RNG_SR_DRDY;
    }
    update_irq();
}

uint32_t RngModel::read(uint32_t offset, unsigned size) {
    uint32_t v = 0;
    switch (offset & ~3u) {
    case 0x00:
        v = cr_;
        break;
    case 0x04:
        v = sr_;
        break;
    case 0x08:
        // While SEIS is still set, reads do not count towards recovery and fall through to the
        // empty-read branch.
        if (recovery_reads_ && !(sr_ & RNG_SR_SEIS)) {
            v = 0;
            ++dropped_;
            if (--recovery_reads_ == 0) {
                sr_ &= ~RNG_SR_SECS;
                waiting_clear_ = false;
                schedule();
            }
        } else if (sr_ & RNG_SR_DRDY) {
            v = dr_;
            delivered_.push_back(dr_);
            sr_ &= ~RNG_SR_DRDY;
            schedule();
        } else {
            ++empty_reads_;
            v = 0;
        }
        break;
    case 0x0C:
        v = nscr_;
        break;
    case 0x10:
        v = htcr_;
        break;
    default:
        break;
    }
    v = narrow_read(v, offset, size);
    update_irq();
    return v;
}

void RngModel::write(uint32_t offset, uint32_t value, unsigned size) {
    (void)size;
    switch (offset & ~3u) {
    case 0x00: {
        bool was_on = enabled();
        // Once locked, only RNGEN and IE can change; the lock bit itself is taken from the old
        // value, so a write cannot clear it.
        if (cr_ & RNG_CR_CONFIGLOCK)
            value = (value & (RNG_CR_RNGEN | RNG_CR_IE)) | (cr_ & ~(RNG_CR_RNGEN | RNG_CR_IE));
        cr_ = value & ~RNG_CR_CONDRST; // conditioning reset completes at once
        // Switching off discards an unread value, whose index stays used: the next one produced is
        // its successor. A pending error or recovery count survives.
        if (!enabled()) {
            if (event_pending_)
                cancel(event_);
            event_pending_ = false;
            sr_ &= ~RNG_SR_DRDY;
        } else if (!was_on) {
            schedule();
        }
        break;
    }
    case 0x04:
        // CEIS and SEIS are cleared by writing 0; other bits are read-only.
        if (!(value & RNG_SR_CEIS) && (sr_ & RNG_SR_CEIS)) {
            sr_ &= ~RNG_SR_CEIS;
            // With a seed error also outstanding, clearing CEIS must not end the wait; the last
            // recovery read does that.
            if (!recovery_reads_)
                waiting_clear_ = false;
        }
        if (!(value & RNG_SR_SEIS) && (sr_ & RNG_SR_SEIS))
            sr_ &= ~RNG_SR_SEIS;
        schedule();
        break;
    case 0x0C:
        nscr_ = value;
        break;
    case 0x10:
        htcr_ = value;
        break;
    default:
        break;
    }
    update_irq();
}

// Null until install_rng() has run.
RngModel* rng_model() {
    return g_rng.get();
}

void install_rng() {
    g_rng = std::make_unique<RngModel>(board::peripheral("rng"));
}

} // namespace sim
