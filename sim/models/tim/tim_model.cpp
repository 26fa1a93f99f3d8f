/*
 * Simulates two timers with scheduled events in place of a step per count. While a timer runs, its
 * count is worked out from the time since period_start_; start() sets that anchor and queues the
 * period end and the wanted compare matches. period_end() settles flags and output edges, then
 * either opens the next repetition or calls update_event(), which loads the preloaded values and
 * restarts the count. Starting, stopping and resetting advance generation_, and a queued event
 * that carries an older number does nothing. Register writes act through hooks in the register
 * table, after which the interrupt lines are worked out again.
 */
#include "models/tim/tim_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/gpdma/gpdma_model.h"

#include <sim/trace.h>
#include <stm32u5xx.h>

#include <memory>

namespace sim {

namespace {
std::unique_ptr<TimModel> g_tim5, g_tim8;

// Flags that a written 0 clears; the SR hook keeps bits outside this mask. With UIF and CC1IF set
// (0x3), writing 0xFFFFFFFE gives 0x2: UIF goes, CC1IF stays.
constexpr uint32_t kSrFlags = TIM_SR_UIF | TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF |
                              TIM_SR_CC4IF | TIM_SR_TIF | TIM_SR_CC1OF | TIM_SR_CC2OF |
                              TIM_SR_CC3OF | TIM_SR_CC4OF;
// The output modes that produce edges here. Other output modes still set CCxIF but drive nothing.
constexpr unsigned kOcToggle = 3, kOcPwm1 = 6, kOcPwm2 = 7;
} // namespace

// advanced_ has to be initialised before regs_, because registers() runs while regs_ is being
// built and already reads it for the counter width and the RCR and BDTR entries.
TimModel::TimModel(const char* name, rcc::Kernel kernel, bool advanced)
    : name_(name), kernel_(kernel), advanced_(advanced), wiring_(board::peripheral(name)),
      gate_(wiring_.gate.enr, wiring_.gate.rstr, wiring_.gate.mask(), [this] { reset(); }),
      regs_(name, registers(), RegisterTable::Unmapped::Ignore) {
    map(wiring_.base, wiring_.size, this, name);
    // Also brings arr_active_ from its 32-bit default down to 0xFFFF on the 16-bit timer.
    reset();
}

std::vector<RegDecl> TimModel::registers() {
    // Drops the bits above the counter width: 0x12345 written to a 16-bit timer's CCR is stored as
    // 0x2345.
    auto masked = [this](uint32_t offset, const char* name) {
        return RegDecl{
            .offset = offset,
            .name = name,
            .writable = ~0u,
            .pre_write = [this](uint32_t, uint32_t v) { return v & width_mask(); }};
    };
    std::vector<RegDecl> r = {
        {.offset = kCr1,
         .name = "CR1",
         .writable = 0x1FFF,
         .post_write =
             [this](uint32_t, unsigned) {
                 // Compared with running_anchor_ so that only a change of CEN acts. Rewriting CR1
                 // with CEN still set must not restart the period.
                 const bool on = regs_.get(kCr1) & TIM_CR1_CEN;
                 if (on && !running_anchor_)
                     start(start_count_);
                 else if (!on && running_anchor_)
                     stop();
             }},
        stored_register(kCr2, "CR2"),
        stored_register(kSmcr, "SMCR"),
        {.offset = kDier,
         .name = "DIER",
         .writable = ~0u,
         .post_write = [this](uint32_t, unsigned) { schedule_compares(); }},
        {.offset = kSr,
         .name = "SR",
         .writable = 0,
         // rc_w0: writing 0 clears a flag, 1 leaves it
         .pre_write = [](uint32_t old, uint32_t v) { return old & (v | ~kSrFlags); }},
        {.offset = kEgr,
         .name = "EGR",
         .post_write =
             [this](uint32_t v, unsigned) {
                 if (v & TIM_EGR_UG)
                     update_event(true);
             }},
        stored_register(kCcmr1, "CCMR1"),
        stored_register(kCcmr2, "CCMR2"),
        stored_register(kCcer, "CCER"),
        {.offset = kCnt,
         .name = "CNT",
         .writable = ~0u,
         .read = [this] { return count_now(); },
         .pre_write = [this](uint32_t, uint32_t v) { return v & width_mask(); },
         .post_write =
             [this](uint32_t, unsigned) {
                 // On a stopped timer this is the value CNT reads back and the next start uses. On
                 // a running one the anchor is moved so that counting goes on from it.
                 start_count_ = regs_.get(kCnt);
                 if (counting())
                     start(start_count_);
             }},
        {.offset = kPsc, .name = "PSC", .writable = 0xFFFF},
        {.offset = kArr,
         .name = "ARR",
         .reset = width_mask(),
         .writable = ~0u,
         .pre_write = [this](uint32_t, uint32_t v) { return v & width_mask(); },
         .post_write =
             [this](uint32_t, unsigned) {
                 // Without ARPE the new limit applies at once, and start() makes the period end
                 // queued for the old limit stale. With ARPE the value waits in the register for
                 // update_event().
                 if (!(regs_.get(kCr1) & TIM_CR1_ARPE)) {
                     arr_active_ = regs_.get(kArr);
                     if (counting())
                         start(count_now());
                 }
             }},
        masked(kCcr1, "CCR1"),
        masked(kCcr1 + 4, "CCR2"),
        masked(kCcr1 + 8, "CCR3"),
        masked(kCcr1 + 12, "CCR4"),
    };
    if (advanced_) {
        r.push_back({.offset = kRcr, .name = "RCR", .writable = 0xFFFF});
        r.push_back(
            {.offset = kBdtr,
             .name = "BDTR",
             .writable = 0x03FFFFFF,
             .pre_write = [this](uint32_t old, uint32_t v) {
                 // LOCK holds the protected fields until reset; MOE stays writable
                 if (old & TIM_BDTR_LOCK) {
                     // Counts each write made under LOCK, including one whose MOE change is let
                     // through.
                     ++refused_;
                     return (old & ~TIM_BDTR_MOE) | (v & TIM_BDTR_MOE);
                 }
                 return v;
             }});
    } else {
        auto refuse = [this](uint32_t offset, const char* name) {
            return RegDecl{
                .offset = offset, .name = name, .pre_write = [this](uint32_t old, uint32_t) {
                    // Returning the old value makes the write have no effect.
                    ++refused_;
                    return old;
                }};
        };
        r.push_back(refuse(kRcr, "RCR (none on this timer)"));
        r.push_back(refuse(kBdtr, "BDTR (none on this timer)"));
    }
    return r;
}

void TimModel::reset() {
    regs_.reset();
    // Orphans the period and compare events still queued from before the reset.
    ++generation_;
    running_anchor_ = false;
    psc_active_ = 0;
    arr_active_ = width_mask();
    rep_counter_ = rcr_active_ = 0;
    start_count_ = 0;
    out_level_ = {};
    update_irq();
}

Time TimModel::tick() const {
    const uint64_t hz = rcc::kernel_hz(kernel_);
    if (hz == 0)
        return 0;
    // PSC 15 on a 16 MHz kernel clock gives 16 / 16 MHz, so 1 us per count. The active prescaler
    // is used, not the PSC register.
    return Time((uint64_t(psc_active_) + 1) * kSec / hz);
}

uint32_t TimModel::count_now() const {
    if (!running_anchor_)
        return start_count_;
    const Time t = tick();
    if (t == 0)
        return start_count_;
    // Whole ticks since count 0; a tick in progress does not count yet.
    return uint32_t((now() - period_start_) / t);
}

// Channels 1 and 2 sit in CCMR1, 3 and 4 in CCMR2, each pair at shifts 0 and 8. The mode's fourth
// bit lies 16 above the channel's shift. For channel 2, CCMR1 = 0x6000 gives 0x6000 >> 12 = 6, PWM
// mode 1.
unsigned TimModel::oc_mode(unsigned ch) const {
    const uint32_t ccmr = regs_.get(ch <= 2 ? kCcmr1 : kCcmr2);
    const unsigned shift = ((ch - 1) % 2) * 8;
    if ((ccmr >> shift) & 3u)
        return 0xFF; // an input channel
    return ((ccmr >> (shift + 4)) & 7u) | (((ccmr >> (16 + shift)) & 1u) << 3);
}

// Not a pure query: a call without MOE adds to blocked_outputs_. Callers therefore test the
// channel mode first and ask this only when an edge is due.
bool TimModel::output_enabled(unsigned ch) {
    if (!(regs_.get(kCcer) & (1u << (4 * (ch - 1)))))
        return false;
    if (advanced_ && !(regs_.get(kBdtr) & TIM_BDTR_MOE)) {
        ++blocked_outputs_;
        return false;
    }
    const std::string signal = "CH" + std::to_string(ch);
    return pin_routed(board::pin(wiring_, signal), board::alt_fn(wiring_, signal));
}

void TimModel::emit(unsigned ch, bool level, Time t, unsigned pulses) {
    // CCxP is the bit above CCxE, bit 9 for channel 3. Listeners get the level after polarity, so
    // an active output with CCxP set is reported low.
    const bool polarity = regs_.get(kCcer) & (2u << (4 * (ch - 1)));
    for (auto& fn : outputs_)
        fn(ch, level != polarity, t, pulses);
}

void TimModel::start(uint32_t count) {
    const Time t = tick();
    if (t == 0) {
        request_end(EndReason::Error, name_ + ": counting without a kernel clock");
        return;
    }
    // Must come before the two schedule calls, since the events they queue carry the new number.
    ++generation_;
    running_anchor_ = true;
    // Places count 0 in the past: starting at 100 with a 1 us tick puts it 100 us before now, and
    // count_now() returns 100 straight away.
    period_start_ = now() - Time(count) * t;
    schedule_period();
    schedule_compares();
}

void TimModel::stop() {
    // Taken before running_anchor_ is cleared; afterwards count_now() would return the old
    // start_count_.
    start_count_ = count_now();
    running_anchor_ = false;
    ++generation_;
}

// The next event: the end of this period, or with no compare interrupt wanted and a repetition
// count left, the end of the whole run of periods up to the update event.
void TimModel::schedule_period() {
    const Time t = tick();
    const uint64_t period = uint64_t(arr_active_) + 1;
    uint64_t periods = 1;
    const bool compare_irq =
        regs_.get(kDier) & (TIM_DIER_CC1IE | TIM_DIER_CC2IE | TIM_DIER_CC3IE | TIM_DIER_CC4IE);
    // Joins repetitions to save events: with ARR 99 and 4 repetitions left, one event comes after
    // 5 * 100 ticks. A compare interrupt needs the periods one by one.
    if (!compare_irq)
        periods = uint64_t(rep_counter_) + 1;
    const uint64_t gen = generation_;
    at(period_start_ + Time(periods * period) * t, [this, gen, periods] {
        if (gen != generation_)
            return;
        if (periods == 1 && period_hook_ && period_hook_())
            return;
        run_periods_ = unsigned(periods);
        period_end(gen);
    });
}

void TimModel::period_boundary() {
    // The last event may have covered a longer run, so the count is put back to one before the
    // period is closed.
    run_periods_ = 1;
    period_end(generation_);
}

// Queues exact match events for channels with their interrupt enabled; the others are settled in
// period_end(). This also runs on a DIER write in mid-period, so compare_armed_ keeps a channel
// from being queued twice in one generation. At count 40 a CCR of 30 is skipped as already past,
// and period_end() still sets its flag.
void TimModel::schedule_compares() {
    if (!running_anchor_)
        return;
    const uint32_t dier = regs_.get(kDier);
    const uint32_t count = count_now();
    for (unsigned ch = 1; ch <= 4; ++ch) {
        if (!(dier & (1u << ch)))
            continue;
        const uint32_t ccr = regs_.get(kCcr1 + 4 * (ch - 1));
        if (ccr > arr_active_ || ccr < count || compare_armed_[ch - 1] == generation_)
            continue;
        compare_armed_[ch - 1] = generation_;
        const uint64_t gen = generation_;
        at(period_start_ + Time(ccr) * tick(), [this, ch, gen] { compare_match(ch, gen); });
    }
}

void TimModel::compare_match(unsigned ch, uint64_t generation) {
    if (generation != generation_)
        return;
    uint32_t& sr = regs_.at(kSr);
    const uint32_t flag = 1u << ch;
    if (sr & flag)
        sr |= 1u << (8 + ch); // CCxOF: a match before the last was cleared
    sr |= flag;
    // Tells period_end() not to take the same match again, which would raise a false overcapture
    // and toggle the output twice.
    matched_in_period_[ch - 1] = true;
    const unsigned mode = oc_mode(ch);
    if (mode == kOcToggle && output_enabled(ch)) {
        out_level_[ch - 1] = !out_level_[ch - 1];
        emit(ch, out_level_[ch - 1], now(), 0);
    }
    update_irq();
}

// The end of one period (or of a run of periods): compare matches not yet taken, the outputs'
// edges, then the update event when the repetition counter has run out.
void TimModel::period_end(uint64_t generation) {
    const Time t = tick();
    const unsigned periods = run_periods_;
    const Time run_start = period_start_;
    const Time period_time = Time(uint64_t(arr_active_) + 1) * t;
    uint32_t& sr = regs_.at(kSr);
    for (unsigned ch = 1; ch <= 4; ++ch) {
        const uint32_t ccr = regs_.get(kCcr1 + 4 * (ch - 1));
        const unsigned mode = oc_mode(ch);
        if (mode == 0xFF)
            continue;
        // Matches that had no event of their own. The flag is set only now, but the edge carries
        // the time at which the counter reached CCRx.
        if (ccr <= arr_active_ && !matched_in_period_[ch - 1]) {
            if (sr & (1u << ch))
                sr |= 1u << (8 + ch);
            sr |= 1u << ch;
            if (mode == kOcToggle && output_enabled(ch)) {
                // A run toggles once per period, so an even number of periods ends at the level it
                // began with.
                if (periods % 2)
                    out_level_[ch - 1] = !out_level_[ch - 1];
                emit(ch, out_level_[ch - 1], run_start + Time(ccr) * t, 0);
            }
        }
        matched_in_period_[ch - 1] = false;
        if ((mode == kOcPwm1 || mode == kOcPwm2) && output_enabled(ch) && ccr > 0) {
            const bool pwm1 = mode == kOcPwm1;
            if (periods > 1) {
                // A joined run goes out as one call with its pulse count, not as separate edges.
                ++bursts_;
                pulses_ += periods;
                emit(ch, pwm1, run_start, periods);
            } else if (ccr <= arr_active_) {
                // With CCRx above the limit the output never changes inside the period, so no edge
                // is sent.
                emit(ch, !pwm1, run_start + Time(ccr) * t, 0); // the end of this period's pulse
            }
        }
    }
    // Takes off the periods joined beyond the first; the branch below takes off the last one. 4
    // left and a run of 5 gives 0 and an update; 2 left and a single period stays 2, then drops to
    // 1.
    rep_counter_ = periods > rep_counter_ ? 0 : rep_counter_ - (periods - 1);
    // Advanced from the old anchor by whole periods, so the next period starts exactly where this
    // one ended.
    period_start_ = run_start + Time(periods) * period_time;
    if (rep_counter_ == 0) {
        update_event(false);
    } else {
        --rep_counter_;
        schedule_period();
    }
    (void)generation;
}

void TimModel::update_event(bool from_ug) {
    uint32_t& cr1 = regs_.at(kCr1);
    // With UDIS an overflow loads no preloaded value, sets no UIF and sends no trigger; just the
    // repetition count is refilled and the next period queued.
    if (!from_ug && (cr1 & TIM_CR1_UDIS)) {
        rep_counter_ = rcr_active_;
        if (counting())
            schedule_period();
        return;
    }
    psc_active_ = regs_.get(kPsc);
    if (cr1 & TIM_CR1_ARPE || from_ug)
        arr_active_ = regs_.get(kArr);
    if (advanced_)
        rcr_active_ = regs_.get(kRcr);
    rep_counter_ = rcr_active_;
    ++updates_;
    // URS keeps a software update from setting UIF, though its values are still loaded.
    if (!(from_ug && (cr1 & TIM_CR1_URS)))
        regs_.at(kSr) |= TIM_SR_UIF;
    const bool one_pulse = !from_ug && (cr1 & TIM_CR1_OPM);
    if (one_pulse) {
        // Writing through the reference does not run the CR1 hook, so the steps of stop() are done
        // here by hand, with the count left at 0.
        cr1 &= ~TIM_CR1_CEN;
        start_count_ = 0;
        running_anchor_ = false;
        ++generation_;
    } else if (counting()) {
        // Restarts with the prescaler and limit just loaded, and makes events queued for the old
        // ones stale.
        start(0);
        // PWM mode 1 outputs go active with the new period
        for (unsigned ch = 1; ch <= 4; ++ch)
            if (oc_mode(ch) == kOcPwm1 && regs_.get(kCcr1 + 4 * (ch - 1)) > 0 && arr_active_ > 0 &&
                output_enabled(ch))
                emit(ch, true, now(), 0);
    } else {
        start_count_ = 0;
    }
    update_irq();
    if (((regs_.get(kCr2) & TIM_CR2_MMS) >> TIM_CR2_MMS_Pos) == 2)
        for (auto& fn : trgo_)
            fn();
}

void TimModel::trigger_in(unsigned ts) {
    const uint32_t smcr = regs_.get(kSmcr);
    const unsigned sms = (smcr & TIM_SMCR_SMS) | ((smcr >> 16) & 1u) << 3;
    const unsigned selected = ((smcr & TIM_SMCR_TS) >> TIM_SMCR_TS_Pos) | ((smcr >> 20) & 3u) << 3;
    // With slave mode off or another input selected, the trigger leaves no trace: no TIF and no
    // count.
    if (sms == 0 || selected != ts)
        return;
    bool wired = false;
    for (unsigned w : wired_ts_)
        wired |= w == ts;
    if (!wired) {
        ++unwired_triggers_;
        return;
    }
    regs_.at(kSr) |= TIM_SR_TIF;
    // A timer that already runs gets TIF but keeps its count; a stopped one goes on from
    // start_count_.
    if (sms == 6 && !counting()) {
        regs_.at(kCr1) |= TIM_CR1_CEN;
        start(start_count_);
    }
    update_irq();
}

void TimModel::update_irq() {
    // The mask keeps the interrupt enables. Above them DIER holds DMA enables at the positions
    // where SR has overcapture flags, which must not raise an interrupt.
    const uint32_t active = regs_.get(kSr) & regs_.get(kDier) & 0xFFu;
    if (advanced_) {
        irq_level(wiring_.irqs.line[1], active & TIM_SR_UIF);
        irq_level(wiring_.irqs.line[2], active & TIM_SR_TIF);
        irq_level(
            wiring_.irqs.line[3],
            active & (TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF | TIM_SR_CC4IF));
    } else {
        irq_level(wiring_.irqs.line[0], active != 0);
    }
}

uint32_t TimModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    return regs_.read(offset, size);
}

void TimModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    regs_.write(offset, value, size);
    // Lets a cleared flag or a changed enable move the interrupt line within the same write.
    update_irq();
}

TimModel* tim5_model() {
    return g_tim5.get();
}
TimModel* tim8_model() {
    return g_tim8.get();
}

void install_tim() {
    g_tim5 = std::make_unique<TimModel>("tim5", rcc::Kernel::Tim5, false);
    g_tim8 = std::make_unique<TimModel>("tim8", rcc::Kernel::Tim8, true);
    g_tim8->set_wired_triggers({board::kTim8TriggerFromTim5});
    // On each TIM5 update trigger TIM8 reacts before the DMA. Both are looked up when the trigger
    // fires, not when the listener is added.
    g_tim5->on_trgo([] {
        g_tim8->trigger_in(board::kTim8TriggerFromTim5);
        gpdma1_model()->trigger(board::kGpdmaTriggerTim5Trgo);
    });
}

} // namespace sim
