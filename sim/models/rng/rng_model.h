// RNG model. With RNGEN set, a value is ready (DRDY) a short delay after enabling and after each
// read of DR; values follow a deterministic sequence (setting "rng.seed", default 1). Values need
// the kernel clock RCC CCIPR2.RNGSEL selects (HSI48 at reset) to run: without it CECS/CEIS are set
// and the boot ends with a simulation error naming the missing clock.
// Faults, by the 1-based number of the value about to be produced:
// - "rng.clock_error=N": CEIS/CECS instead of value N; DRDY stays low until CEIS is cleared.
// - "rng.seed_error=N": SEIS/SECS instead of value N; generation stays stopped until SEIS is
//   cleared and 12 words are read from DR (the recovery sequence of the reference manual), whose
//   values are dropped.
// Control face: the values handed out, the number of dropped reads, errors raised on demand.
#pragma once

#include "board/schematic.h"

#include <sim/core.h>

#include <cstdint>
#include <vector>

namespace sim {

class RngModel : public Device {
  public:
    static constexpr Time kReadyDelay = 2 * kUs;

    explicit RngModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    bool read_is_pure(uint32_t offset) const override { return (offset & ~3u) != 0x08; } // DR
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    const std::vector<uint32_t>& delivered() const { return delivered_; }
    unsigned dropped() const { return dropped_; }
    unsigned reads_while_not_ready() const { return empty_reads_; }
    void inject_clock_error() { clock_error_next_ = true; }
    void inject_seed_error() { seed_error_next_ = true; }
    bool enabled() const { return cr_ & (1u << 2); }
    // The sequence the model produces for a seed (tests compare against it).
    static uint32_t sequence_value(uint64_t seed, unsigned index);

  private:
    int irqn_;
    void schedule();
    void produce();
    void update_irq();
    uint32_t next_value();

    uint32_t cr_ = 0, sr_ = 0, dr_ = 0, nscr_ = 0, htcr_ = 0;
    uint64_t seed_ = 1;
    unsigned produced_ = 0; // values generated so far (index of the next is produced_ + 1)
    unsigned clock_error_at_ = 0, seed_error_at_ = 0;
    bool clock_error_next_ = false, seed_error_next_ = false;
    unsigned recovery_reads_ = 0; // DR reads still needed after a seed error
    bool waiting_clear_ = false;
    EventId event_ = 0;
    bool event_pending_ = false;
    std::vector<uint32_t> delivered_;
    unsigned dropped_ = 0;
    unsigned empty_reads_ = 0;
};

RngModel* rng_model();

} // namespace sim
