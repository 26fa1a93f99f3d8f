// TIM5 (32-bit general purpose) and TIM8 (16-bit advanced control) timers, up-counting.
//
// Firmware face: CR1 (CEN, UDIS, URS, OPM, ARPE), CR2 (MMS), SMCR (SMS, TS), DIER, SR (flags
// cleared by writing 0), EGR (UG), CCMR1/2 output compare (OCxM), CCER (CCxE, CCxP), CNT, PSC,
// ARR, RCR and BDTR (TIM8 only), CCR1..4. PSC and RCR are preloaded: a written value takes
// effect at the next update event (EGR.UG or an overflow), as on the part, so a driver that never
// generates an update keeps counting with the old prescaler. ARR is preloaded with ARPE. An
// update event comes each time the counter overflows with the repetition counter at 0 (it then
// reloads from RCR); in one-pulse mode that update also clears CEN. Compare channel x matches
// when the counter reaches CCRx (CCxIF); toggle mode flips its output there, PWM mode 1 is
// active while the counter is below CCRx. The update event is the trigger output with MMS 010;
// slave mode 110 (trigger) sets CEN on a hit on the input TS selects (TIF).
// Refused and counted: writes to TIM5's RCR and BDTR (it has none), writes to BDTR once its LOCK
// field is set, a trigger while TS selects an input this board does not wire. TIM8's outputs stay
// inactive without BDTR.MOE (counted per burst).
// Outputs: the channels' edges reach board devices through on_output(), with their times, when
// the channel is enabled (CCxE) and its pin is in the board's alternate function; edges inside a
// period are reported at its end (the GPIO model is not driven edge by edge, for speed). A
// one-pulse burst is reported as one call with its pulse count.
// Control face: update events, bursts, pulses, refusals, the registers.
// Clocking: the timer kernel clock (RCC) over PSC + 1; counting without one ends the boot with a
// simulation error. The RCC gate and reset bit apply.
#pragma once

#include "models/common/wiring.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>
#include <sim/deferred.h>
#include <sim/reg_table.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

namespace front_panel {
class ScanBatch;
}

class TimModel : public Device {
  public:
    // Edge of channel ch (1..4) at time t; for a one-pulse burst, pulses > 0 (level: true).
    using OutputListener = std::function<void(unsigned ch, bool level, Time t, unsigned pulses)>;

    TimModel(const char* name, rcc::Kernel kernel, bool advanced);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool read_is_pure(uint32_t offset) const override { return offset / 4 != kCnt / 4; }

    // ---- control face ----
    void on_trgo(std::function<void()> fn) { trgo_.push_back(std::move(fn)); }
    void on_output(OutputListener fn) { outputs_.push_back(std::move(fn)); }
    // The trigger output of another timer reaches this one's input `ts` (SMCR.TS code).
    void trigger_in(unsigned ts);
    unsigned updates() const { return deferred_catch_up(), updates_; }
    unsigned bursts() const { return deferred_catch_up(), bursts_; }
    uint64_t pulses() const { return deferred_catch_up(), pulses_; }
    unsigned refused_writes() const { return refused_; }
    unsigned unwired_triggers() const { return unwired_triggers_; }
    unsigned blocked_outputs() const { return deferred_catch_up(), blocked_outputs_; }
    bool counting() const { return regs_.get(kCr1) & 1u; }
    uint32_t reg(uint32_t offset) const { return deferred_catch_up(), regs_.get(offset); }
    Time tick() const; // one count at the active prescaler (0 without a clock)
    void set_wired_triggers(std::vector<unsigned> ts) { wired_ts_ = std::move(ts); }
    // Asked at the end of each single period: true when the caller takes that period's end over
    // (it then calls period_boundary() itself, now or later in device time).
    void on_period_end(std::function<bool()> fn) { period_hook_ = std::move(fn); }
    // The end of the single period that is due now, as its event would run it.
    void period_boundary();

  private:
    friend class front_panel::ScanBatch;
    static constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10,
                              kEgr = 0x14, kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24,
                              kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
    std::vector<RegDecl> registers();
    void reset();
    void start(uint32_t count);
    void stop();
    void update_event(bool from_ug);
    void period_end(uint64_t generation);
    void schedule_period();
    void schedule_compares();
    void compare_match(unsigned ch, uint64_t generation);
    uint32_t count_now() const;
    unsigned oc_mode(unsigned ch) const;
    bool output_enabled(unsigned ch);
    void emit(unsigned ch, bool level, Time t, unsigned pulses);
    void update_irq();
    uint32_t width_mask() const { return advanced_ ? 0xFFFFu : 0xFFFFFFFFu; }

    std::string name_;
    rcc::Kernel kernel_;
    bool advanced_;
    const board::Peripheral& wiring_;
    rcc::BusGate gate_;
    RegisterTable regs_;
    // active (shadow) values loaded at an update event
    uint32_t psc_active_ = 0, arr_active_ = 0xFFFFFFFFu, rep_counter_ = 0, rcr_active_ = 0;
    Time period_start_ = 0; // time of count 0 of the current period
    uint32_t start_count_ = 0;
    uint64_t generation_ = 0;
    bool running_anchor_ = false; // period_start_ is valid: the counter counts
    unsigned run_periods_ = 1;    // periods the pending period event covers
    std::array<uint64_t, 4> compare_armed_{};
    std::array<bool, 4> matched_in_period_{};
    std::array<bool, 4> out_level_{};
    std::vector<std::function<void()>> trgo_;
    std::vector<OutputListener> outputs_;
    std::vector<unsigned> wired_ts_;
    std::function<bool()> period_hook_;
    unsigned updates_ = 0, bursts_ = 0, refused_ = 0, unwired_triggers_ = 0, blocked_outputs_ = 0;
    uint64_t pulses_ = 0;
};

TimModel* tim5_model();
TimModel* tim8_model();

} // namespace sim
