// GPDMA1 (16 channels) and LPDMA1 (4 channels) model: the channel registers, the channel reset
// (CCR.RESET clears EN and SUSP and the status, leaving IDLEF), event flags cleared through CFCR,
// and each channel's interrupt line (enabled CCR interrupt bits against CSR flags).
// No transfer engine: nothing in this firmware programs a transfer. Control face: the registers
// of a channel, how often it was reset, and raising status flags (to test the handlers).
#pragma once

#include <sim/core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class DmaModel : public Device {
  public:
    struct Channel {
        uint32_t clbar = 0, csr = 1, ccr = 0, ctr1 = 0, ctr2 = 0, cbr1 = 0, csar = 0, cdar = 0,
                 ctr3 = 0, cbr2 = 0, cllr = 0;
        unsigned resets = 0;
    };
    DmaModel(uint32_t base, std::vector<int> irqns, const char* name);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    const Channel& channel(unsigned index) const { return channels_.at(index); }
    unsigned channel_count() const { return unsigned(channels_.size()); }
    // Sets CSR flags (TCF, HTF, DTEF, ULEF, USEF, SUSPF, TOF bits) as the hardware would.
    void raise(unsigned index, uint32_t csr_flags);

  private:
    void update_irq(unsigned index);
    const char* name_;
    std::vector<int> irqns_;
    std::vector<Channel> channels_;
    uint32_t seccfgr_ = 0, privcfgr_ = 0, rcfglockr_ = 0;
};

DmaModel* gpdma1_model();
DmaModel* lpdma1_model();

} // namespace sim
