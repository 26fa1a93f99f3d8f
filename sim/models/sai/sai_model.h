// SAI1 model: global configuration, blocks A and B, PDM registers. Block configuration
// (CR1 except SAIEN/DMAEN, CR2 FIFO/companding fields, FRCR, SLOTR) is accepted only while the
// block is disabled, as on the peripheral; refused writes are counted. SAIEN drops when cleared
// (fault "sai.disable_stuck=1": block A's SAIEN reads as set and never drops, to exercise
// the driver's time-out). No audio clocking: nothing in this firmware starts a transfer.
// Control face: the block registers, the programmed master-clock divider and the sample rate it
// gives for a kernel clock. The block follows its RCC gate (clock off: reads 0, writes ignored
// and counted) and its reset bit.
#pragma once

#include "board/schematic.h"

#include "models/rcc/rcc_model.h"

#include <sim/core.h>

#include <array>
#include <cstdint>

namespace sim {

class SaiModel : public Device {
  public:
    struct Block {
        uint32_t cr1 = 0x40, cr2 = 0, frcr = 0x7, slotr = 0, im = 0, sr = 0x8, clrfr = 0;
    };
    explicit SaiModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    const Block& block(unsigned index) const { return blocks_.at(index); } // 0: A, 1: B
    uint32_t gcr() const { return gcr_; }
    uint32_t pdmcr() const { return pdmcr_; }
    unsigned mckdiv(unsigned index) const;
    unsigned refused_writes() const { return refused_writes_; }
    unsigned disable_polls() const { return disable_polls_; }
    unsigned gated_accesses() const { return gate_.gated_accesses(); }

  private:
    uint32_t* block_reg(unsigned block, uint32_t reg);
    std::array<Block, 2> blocks_{};
    uint32_t gcr_ = 0, pdmcr_ = 0, pdmdly_ = 0;
    bool disable_stuck_ = false;
    bool stuck_on_ = false;
    unsigned refused_writes_ = 0;
    unsigned disable_polls_ = 0;
    rcc::BusGate gate_;
};

SaiModel* sai1_model();

} // namespace sim
