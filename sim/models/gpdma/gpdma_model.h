// GPDMA1 (16 channels) and LPDMA1 (4 channels) model: the channel registers, the channel reset
// (CCR.RESET clears EN and SUSP and the status, leaving IDLEF), event flags cleared through CFCR,
// each channel's interrupt line (enabled CCR interrupt bits against CSR flags), and transfers:
// CCR.EN starts the channel's engine (sim/dma_engine.h), which runs memory to memory or at the
// pace of a peripheral's request line, follows linked lists and sets the flags. While a channel
// runs, writes to its transfer registers are ignored and EN cannot be cleared (counted).
// GPDMA1 channels 12 to 15 are its 2D channels. Control face: the registers of a channel, how
// often it was reset, a peripheral's request (one burst), a trigger hit, refused writes, and
// raising status flags (to test the handlers).
#pragma once

#include <sim/core.h>
#include <sim/deferred.h>
#include <sim/dma_engine.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

namespace front_panel {
class ScanBatch;
}

class DmaModel : public Device {
  public:
    struct Channel : DmaChannelRegs {
        unsigned resets = 0;
    };
    // Channels from first_2d on are 2D channels (none when it is the channel count).
    DmaModel(uint32_t base, std::vector<int> irqns, const char* name, unsigned first_2d);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    const Channel& channel(unsigned index) const {
        return deferred_catch_up(), channels_.at(index);
    }
    unsigned channel_count() const { return unsigned(channels_.size()); }
    // Sets CSR flags (TCF, HTF, DTEF, ULEF, USEF, SUSPF, TOF bits) as the hardware would.
    void raise(unsigned index, uint32_t csr_flags);
    // A peripheral asks for one burst on request line reqsel (CTR2.REQSEL); it waits until a
    // channel serves it. Peripherals that ask once per word pass traced = false.
    void request(unsigned reqsel, bool traced = true);
    unsigned pending_requests(unsigned reqsel) const { return requests_.at(reqsel); }
    // A hit on trigger input trigsel (CTR2.TRIGSEL), from another model (a timer's TRGO).
    void trigger(unsigned trigsel);
    unsigned triggers_taken(unsigned index) const {
        return deferred_catch_up(), engines_.at(index)->triggers_taken();
    }
    unsigned refused_writes() const { return refused_; }

  private:
    friend class front_panel::ScanBatch;
    void update_irq(unsigned index);
    const char* name_;
    std::vector<int> irqns_;
    std::vector<Channel> channels_;
    std::vector<std::unique_ptr<DmaChannelEngine>> engines_;
    std::array<unsigned, 128> requests_{};
    uint32_t seccfgr_ = 0, privcfgr_ = 0, rcfglockr_ = 0;
    unsigned refused_ = 0;
};

DmaModel* gpdma1_model();
DmaModel* lpdma1_model();

} // namespace sim
