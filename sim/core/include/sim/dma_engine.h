// The transfer engine of a GPDMA/LPDMA channel, shared by the DMA controller models: from the
// channel's registers (CTR1, CTR2, CBR1, CSAR, CDAR, CLLR, CLBAR, and CTR3/CBR2 on 2D channels)
// it moves blocks beat by beat through the bus (sim/dma.h), memory to memory on software request
// (CTR2.SWREQ) or paced by a peripheral's request line (REQSEL; DREQ says which side is the
// peripheral), one burst per request. Source and destination widths may differ: bytes are packed
// little-endian, as the bus lays them out. At the end of a block it follows the linked list
// (CLLR.LA in the CLBAR page, the words the U* bits name, in the order CTR1, CTR2, CBR1, CSAR,
// CDAR, CTR3, CBR2, CLLR); a list whose last item links back is circular. Flags as the part sets
// them: HTF at half a block, TCF at the end of a block (TCEM 0-2) or of the last item (TCEM 3),
// SUSPF on suspension; on a bus error of a data beat DTEF, of an item fetch ULEF, on a setting
// the part refuses (a reserved width, a block size that is not a whole number of beats, an
// address not aligned to its width, nothing to transfer) USEF, each ending the transfer (EN
// cleared, IDLEF set). Each beat takes kDmaCyclesPerBeat core cycles. Triggers: with
// CTR2.TRIGPOL not 00 the channel waits for a hit on its TRIGSEL input (trigger()): before each
// burst with TRIGM 11, before the first burst of each block otherwise; a hit while the previous
// one is still pending is lost and sets TOF. Not modelled: repeated blocks (BRC) and address
// offsets of 2D channels, the FIFO level, arbitration between channels (each runs as if alone),
// the difference between the block, 2D and link-level trigger modes, and secure/privileged
// attributes.
//
// Contract: host code of the simulated device; the owning controller model creates one engine
// per channel around the channel's registers (which outlive it) and calls start/resume/stop as
// its CCR is written; `changed` runs whenever CSR flags or CCR.EN change (the model updates its
// interrupt line), in model context.
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace sim {

namespace front_panel {
class ScanBatch;
}

constexpr unsigned kDmaCyclesPerBeat = 2;

struct DmaChannelRegs {
    uint32_t clbar = 0, csr = 1, ccr = 0, ctr1 = 0, ctr2 = 0, cbr1 = 0, csar = 0, cdar = 0,
             ctr3 = 0, cbr2 = 0, cllr = 0;
};

class DmaChannelEngine {
  public:
    // take_request(reqsel): consumes one pending request of that line, false when none waits.
    // name: the channel in the trace ("gpdma1 ch3").
    DmaChannelEngine(
        std::string name,
        DmaChannelRegs& regs,
        bool two_d,
        std::function<bool(unsigned reqsel)> take_request,
        std::function<void()> changed);

    void start();  // CCR.EN was written 1 on an idle channel
    void resume(); // CCR.SUSP was cleared
    void stop();   // channel reset: whatever was under way is dropped
    void poke();   // a request line rose: a waiting channel looks again
    // A hit on trigger input trigsel (CTR2.TRIGSEL); ignored unless this channel runs with its
    // trigger enabled on that input.
    void trigger(unsigned trigsel);
    unsigned triggers_taken() const { return triggers_taken_; }
    bool running() const { return running_; }
    // Takes the engine's own CCR.EN state back into a value software wrote (EN cannot be
    // cleared by a write while the channel runs).
    uint32_t ccr_written(uint32_t value) const;

  private:
    friend class front_panel::ScanBatch;
    Time burst_time(uint32_t bytes) const; // from the request to the burst's beats done
    void next();
    void burst(uint32_t bytes, uint64_t generation);
    void block_end();
    bool load_item();
    bool settings_ok() const;
    void finish(uint32_t flags);
    void raise(uint32_t flags);
    uint32_t bndt() const;
    void set_bndt(uint32_t n);

    std::string name_;
    DmaChannelRegs& r_;
    bool two_d_;
    std::function<bool(unsigned)> take_request_;
    std::function<void()> changed_;
    bool trigger_enabled() const;
    bool needs_trigger() const;
    bool running_ = false, scheduled_ = false, half_done_ = false, trigger_pending_ = false;
    unsigned triggers_taken_ = 0;
    bool repeating_ = false;                   // a circular list's later rounds: not traced
    uint32_t last_item_address_ = 0xFFFFFFFFu; // the item loaded last
    uint32_t block_bytes_ = 0;                 // BNDT at the start of the block
    uint64_t generation_ = 0;                  // invalidates the burst of a stopped transfer
    std::deque<uint8_t> fifo_;                 // bytes read and not yet written
};

} // namespace sim
