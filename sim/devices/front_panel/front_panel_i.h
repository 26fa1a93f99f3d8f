// Inside the front matrix model: the chain and row drivers' state (front_panel_model.h), shared
// with the batched row scan (front_panel_scan.h).
#pragma once

#include "board/models.h"
#include "board/schematic.h"
#include "devices/front_panel/front_panel_model.h"
#include "models/gpio/gpio_model.h"
#include "models/octospi/octospi_model.h"
#include "models/spi/spi_model.h"
#include "models/tim/tim_model.h"

#include <sim/core.h>
#include <sim/deferred.h>
#include <sim/panel.h>
#include <sim/settings.h>
#include <sim/trace.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace sim::front_panel {

class ScanBatch;

constexpr unsigned kChips = 3;
// Each chip's shift register is 48 bits long, three 16-bit values.
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
// 16 channels times the most lines that entries() can yield, a five-bit field plus one.
constexpr unsigned kMaxEntries = 16 * 32;
constexpr uint8_t kNoLine = 0x20;

// The value of a command is the number of clocks in a row with the latch line high.
enum Command : unsigned {
    kDataLatch = 1,
    kVsync = 3,
    kWriteCfg1 = 4,
    kWriteCfg2 = 6,
    kWriteCfg3 = 8,
    kWriteCfg4 = 10,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
    kLastCommand = 15,
};

struct Chip {
    uint64_t shift = 0;
    std::array<uint16_t, 5> cfg{}; // 1..4
    std::array<uint64_t, kMaxEntries> memory{};
    bool operating = false;
};

// Serial bits pass from octospi_byte() through clock() into the chips' shift registers. The length
// of each latch run picks a command(), which stores data, configuration or state. evaluate() then
// derives the whole picture anew, so whatever changes its inputs has to call it for the change to
// show.
class Panel : public OctospiWire, public SpiDevice {
  public:
    // The callbacks capture this, so the panel must stay at its address while the models can call
    // them. A stuck supply is held before the first level is read; any value other than "high"
    // holds it low.
    Panel() {
        const BoardPin supply = board::line(board::device("led drivers"), "POWER_EN");
        supply_ = supply;
        const std::string stuck = setting_name("front_panel.supply_stuck");
        if (!stuck.empty())
            gpio::hold(supply.port, supply.pin, stuck == "high");
        gpio::on_change(
            supply.port, supply.pin, [this](char, unsigned, bool level) { set_powered(level); });
        powered_ = gpio::level(supply.port, supply.pin);
        octospi1_model()->attach(this);
        spi_model(2)->attach(this, [] { return true; });
        tim5_model()->on_output([this](unsigned ch, bool level, Time, unsigned) {
            if (ch == 2 && level)
                latch_rows();
        });
        // A report of 0 pulses counts as one. Only the first pulse can change the picture, so
        // later ones skip evaluate().
        tim8_model()->on_output([this](unsigned ch, bool, Time, unsigned pulses) {
            if (ch == 4)
                gclk_pulses_ += pulses ? pulses : 1;
            if (ch == 4 && !gclk_seen_) {
                gclk_seen_ = true;
                evaluate();
            }
        });
    }

    // ---- the chain's wire ----
    void octospi_byte(uint8_t byte, unsigned lines) override {
        deferred_catch_up(); // the picture follows the rows lit
        if (lines != 2) {
            ++refused_;
            return;
        }
        if (!powered_)
            return;
        // A byte carries four clocks, highest pair first, with data in the low bit of a pair and
        // latch in the high bit. 0x03 shifts in three zeros, then a 1 with latch high, which
        // starts a run of one.
        for (int k = 3; k >= 0; --k)
            clock((byte >> (2 * k)) & 1u, (byte >> (2 * k + 1)) & 1u);
    }
    // A run at the very end of a transfer has no later clock to close it, so the idle wire does.
    void octospi_idle() override {
        deferred_catch_up();
        if (latch_run_)
            command(std::exchange(latch_run_, 0));
    }

    // ---- the row drivers ----
    uint16_t spi_transfer(uint16_t mosi, unsigned) override {
        row_shift_ = uint8_t(mosi);
        return 0;
    }

    void latch_rows() {
        ++row_latches_;
        row_patterns_.push_back(row_shift_);
        if (row_patterns_.size() > 24)
            row_patterns_.pop_front();
        // The picture depends only on whether a row is driven at all, not on which one, so
        // stepping through the rows causes no new evaluation.
        const bool lines = row_shift_ != kNoLine;
        if (lines != rows_lit_) {
            rows_lit_ = lines;
            evaluate();
        }
    }

    // ---- control face ----
    const std::array<Pwm, kWidth * kHeight>& shown() const { return shown_; }
    uint64_t changes() const { return changes_; }
    uint64_t changed_at() const { return changed_at_; }
    bool is_lit() const { return lit_; }
    bool is_powered() const { return powered_; }
    const Chip& chip(unsigned c) const { return chips_.at(c); }
    unsigned command_count(unsigned n) const { return n < counts_.size() ? counts_[n] : 0; }
    unsigned refusals() const { return refused_; }
    uint64_t gclk() const { return gclk_pulses_; }
    unsigned latches() const { return row_latches_; }
    std::vector<uint8_t> patterns() const { return {row_patterns_.begin(), row_patterns_.end()}; }

  private:
    friend class ScanBatch;
    void clock(unsigned data, unsigned latch) {
        // The command runs before the new bit is shifted, so it sees the registers just as the
        // last latched clock left them.
        if (!latch && latch_run_)
            command(std::exchange(latch_run_, 0));
        // The top bit of each chip feeds the next, so the bits sent first end up in the last chip
        // after 3 * 48 clocks. It is saved before the shift discards it.
        uint64_t carry = data;
        for (Chip& c : chips_) {
            const uint64_t out = (c.shift >> 47) & 1u;
            c.shift = ((c.shift << 1) | carry) & kMask48;
            carry = out;
        }
        if (latch)
            ++latch_run_;
    }

    // Bits 8 to 12 of configuration 1 hold the line count less one: 23 gives 16 * 24 = 384
    // entries, and a cleared register gives 16.
    unsigned entries(const Chip& c) const { return 16 * (((c.cfg[1] >> 8) & 0x1Fu) + 1); }

    void command(unsigned n) {
        if (n >= counts_.size())
            counts_.resize(n + 1);
        ++counts_[n];
        // Any command uses up the arming, so kPreactive must come directly before the command it
        // enables.
        const bool armed = std::exchange(preactive_, false);
        switch (n) {
        case kDataLatch:
            for (Chip& c : chips_)
                c.memory[write_pos_ % kMaxEntries] = c.shift;
            // Chip 0's configuration sets the wrap for all chips. The picture is refreshed once
            // the last entry is in, not at each latch.
            if (++write_pos_ >= entries(chips_[0])) {
                write_pos_ = 0;
                evaluate();
            }
            break;
        case kVsync:
            write_pos_ = 0;
            evaluate();
            break;
        case kWriteCfg1:
        case kWriteCfg2:
        case kWriteCfg3:
        case kWriteCfg4:
            if (!armed) {
                ++refused_;
                break;
            }
            // Each chip takes its word from a different place in its own register: chip 1 from
            // bits 16 to 31. A run of 8 gives index (8 - 4) / 2 + 1 = 3. A new line count reaches
            // the picture at the next evaluate().
            for (unsigned c = 0; c < kChips; ++c)
                chips_[c].cfg[(n - kWriteCfg1) / 2 + 1] = uint16_t(chips_[c].shift >> (16 * c));
            trace("front panel", "configuration %u written", (n - kWriteCfg1) / 2 + 1);
            break;
        case kEnOp:
        case kDisOp:
            if (!armed) {
                ++refused_;
                break;
            }
            for (Chip& c : chips_)
                c.operating = n == kEnOp;
            evaluate();
            break;
        case kPreactive:
            preactive_ = true;
            break;
        default:
            // Unnamed lengths up to 15 are counted but otherwise ignored; longer runs are refused.
            if (n > kLastCommand)
                ++refused_;
            break;
        }
    }

    // Catches up first, so that deferred work is done under the old supply state. Losing power
    // wipes the chips and any half-received command, while the row state and the counters stay.
    void set_powered(bool on) {
        deferred_catch_up();
        if (on == powered_)
            return;
        powered_ = on;
        if (!on) {
            chips_ = {};
            write_pos_ = 0;
            latch_run_ = 0;
            preactive_ = false;
        }
        evaluate();
    }

    void evaluate() {
        lit_ = powered_ && rows_lit_ && gclk_seen_ && chips_[0].operating;
        std::array<Pwm, kWidth * kHeight> next{};
        if (lit_) {
            for (unsigned c = 0; c < kChips; ++c) {
                // The limit of 384 keeps each chip within its own 24 columns, even when more lines
                // are configured.
                for (unsigned e = 0; e < 384 && e < entries(chips_[c]); ++e) {
                    const unsigned ch = e % 16, column = 24 * c + e / 16;
                    // Channels 0 to 7 run up from row 15 to row 8, channels 8 to 15 down from row
                    // 0 to row 7. Entry 37 of chip 1 is channel 5, so it lands in row 10, column
                    // 24 + 2 = 26.
                    const unsigned row = ch < 8 ? 15 - ch : ch - 8;
                    const uint64_t v = chips_[c].memory[e];
                    next[row * kWidth + column] = {
                        uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32)};
                }
            }
        }
        // Rewriting the same picture counts as no change and does not notify the view, which may
        // be null.
        if (next != shown_) {
            shown_ = next;
            ++changes_;
            changed_at_ = now();
            if (view_)
                panel_changed(view_);
        }
    }

    BoardPin supply_;
    std::array<Chip, kChips> chips_{};
    unsigned write_pos_ = 0, latch_run_ = 0;
    bool preactive_ = false, powered_ = false, rows_lit_ = false, gclk_seen_ = false, lit_ = false;
    std::vector<unsigned> counts_;
    unsigned refused_ = 0, row_latches_ = 0;
    uint64_t gclk_pulses_ = 0, changes_ = 0, changed_at_ = 0;
    uint8_t row_shift_ = 0;
    std::deque<uint8_t> row_patterns_;
    std::array<Pwm, kWidth * kHeight> shown_{};

  public:
    sim::Panel* view_ = nullptr;
};

} // namespace sim::front_panel
