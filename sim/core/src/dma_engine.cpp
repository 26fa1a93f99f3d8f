// A GPDMA/LPDMA channel's transfers (sim/dma_engine.h).
#include <sim/dma.h>
#include <sim/dma_engine.h>
#include <sim/trace.h>

#include <stm32u5xx.h>

#include <algorithm>
#include <utility>

namespace sim {
namespace {

uint32_t field(uint32_t reg, uint32_t mask, unsigned pos) {
    return (reg & mask) >> pos;
}

// Rounds up, so that a nonzero number of cycles does not shrink to no time at all.
Time cycles_time(uint64_t cycles) {
    const uint64_t hz = cpu_hz();
    return Time((cycles * kSec + hz - 1) / hz);
}

// The linked-list item words in memory order, with the update bit that loads each.
struct ItemWord {
    uint32_t update;
    uint32_t DmaChannelRegs::*reg;
    // On a channel without 2D addressing such a word is skipped and takes no room in the item
    // either.
    bool two_d_only;
};
// The order is the memory layout. load_item() moves on by 4 only for words whose update bit is
// set, so items are packed: with UT1, USA and ULL alone, CTR1 is at +0, CSAR at +4 and CLLR at +8.
constexpr ItemWord kItemWords[] = {
    {DMA_CLLR_UT1, &DmaChannelRegs::ctr1, false},
    {DMA_CLLR_UT2, &DmaChannelRegs::ctr2, false},
    {DMA_CLLR_UB1, &DmaChannelRegs::cbr1, false},
    {DMA_CLLR_USA, &DmaChannelRegs::csar, false},
    {DMA_CLLR_UDA, &DmaChannelRegs::cdar, false},
    {DMA_CLLR_UT3, &DmaChannelRegs::ctr3, true},
    {DMA_CLLR_UB2, &DmaChannelRegs::cbr2, true},
    {DMA_CLLR_ULL, &DmaChannelRegs::cllr, false},
};
// When CLLR has none of these set, block_end() reads no item and runs the next block on the
// registers as they stand.
constexpr uint32_t kUpdateBits = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA |
                                 DMA_CLLR_UDA | DMA_CLLR_UT3 | DMA_CLLR_UB2 | DMA_CLLR_ULL;

} // namespace

DmaChannelEngine::DmaChannelEngine(
    std::string name,
    DmaChannelRegs& regs,
    bool two_d,
    std::function<bool(unsigned reqsel)> take_request,
    std::function<void()> changed)
    : name_(std::move(name)), r_(regs), two_d_(two_d), take_request_(std::move(take_request)),
      changed_(std::move(changed)) {}

uint32_t DmaChannelEngine::bndt() const {
    return r_.cbr1 & DMA_CBR1_BNDT;
}

void DmaChannelEngine::set_bndt(uint32_t n) {
    r_.cbr1 = (r_.cbr1 & ~DMA_CBR1_BNDT) | (n & DMA_CBR1_BNDT);
}

// Gives the value to store for a CCR write. While a transfer runs, a write cannot clear EN;
// finish() clears it.
uint32_t DmaChannelEngine::ccr_written(uint32_t value) const {
    return running_ ? value | DMA_CCR_EN : value;
}

// burst() moves whole beats on both sides, so the byte count and each address must be multiples of
// their width: 6 bytes with a 4-byte source fail (6 % 4 = 2). An empty block fails too.
bool DmaChannelEngine::settings_ok() const {
    const unsigned sdw_log2 = field(r_.ctr1, DMA_CTR1_SDW_LOG2, DMA_CTR1_SDW_LOG2_Pos);
    const unsigned ddw_log2 = field(r_.ctr1, DMA_CTR1_DDW_LOG2, DMA_CTR1_DDW_LOG2_Pos);
    if (sdw_log2 == 3 || ddw_log2 == 3)
        return false; // reserved width
    const uint32_t sdw = 1u << sdw_log2, ddw = 1u << ddw_log2, n = bndt();
    return n != 0 && n % sdw == 0 && n % ddw == 0 && r_.csar % sdw == 0 && r_.cdar % ddw == 0;
}

void DmaChannelEngine::raise(uint32_t flags) {
    r_.csr |= flags;
    changed_();
}

// The one way a transfer ends by itself, in success or error. Registers and state are settled
// before changed_() runs, so the callback sees an idle channel. The new generation makes a burst
// still scheduled return without effect.
void DmaChannelEngine::finish(uint32_t flags) {
    trace(name_.c_str(), "transfer ends, flags 0x%08X", flags);
    running_ = false;
    scheduled_ = false;
    trigger_pending_ = false;
    ++generation_;
    fifo_.clear();
    r_.ccr &= ~DMA_CCR_EN;
    r_.csr |= flags | DMA_CSR_IDLEF;
    changed_();
}

void DmaChannelEngine::start() {
    if (running_)
        return;
    running_ = true;
    repeating_ = false;
    // Item addresses are word aligned, so this matches none of them.
    last_item_address_ = 0xFFFFFFFFu;
    ++generation_;
    r_.csr &= ~DMA_CSR_IDLEF;
    // nothing in the block but a list to follow: the first item comes from memory
    if (bndt() == 0 && (r_.cllr & DMA_CLLR_LA) && !load_item())
        return;
    if (!settings_ok()) {
        finish(DMA_CSR_USEF);
        return;
    }
    // The full size is kept because BNDT counts down; the half-transfer test, the trigger check
    // and the reload in block_end() need it.
    block_bytes_ = bndt();
    half_done_ = false;
    changed_();
    next();
}

// Expects SUSP to be cleared in CCR already. If the last burst before the suspension is still
// scheduled, next() returns and that burst carries on the transfer.
void DmaChannelEngine::resume() {
    if (!running_ || (r_.ccr & DMA_CCR_SUSP))
        return;
    r_.csr &= ~DMA_CSR_IDLEF;
    changed_();
    next();
}

// Unlike finish(), sets no flag, leaves EN as it is and does not call changed_().
void DmaChannelEngine::stop() {
    running_ = false;
    scheduled_ = false;
    trigger_pending_ = false;
    ++generation_;
    fifo_.clear();
}

void DmaChannelEngine::poke() {
    next();
}

bool DmaChannelEngine::trigger_enabled() const {
    return (r_.ctr2 & DMA_CTR2_TRIGPOL) != 0;
}

// Burst-level mode waits before every burst, the others before the first burst of a block.
bool DmaChannelEngine::needs_trigger() const {
    if (!trigger_enabled())
        return false;
    const unsigned trigm = field(r_.ctr2, DMA_CTR2_TRIGM, DMA_CTR2_TRIGM_Pos);
    // BNDT equals the block size only before the first burst. A 64-byte block in 16-byte bursts
    // takes four triggers in mode 3 and one in the others.
    return trigm == 3 || bndt() == block_bytes_;
}

void DmaChannelEngine::trigger(unsigned trigsel) {
    if (!running_ || !trigger_enabled() ||
        field(r_.ctr2, DMA_CTR2_TRIGSEL, DMA_CTR2_TRIGSEL_Pos) != trigsel)
        return;
    // Only one trigger is remembered; a second one before next() has used it is lost and flagged.
    if (trigger_pending_) {
        trace(name_.c_str(), "trigger overrun");
        raise(DMA_CSR_TOF);
        return;
    }
    trigger_pending_ = true;
    next();
}

// Starts the next burst when the channel may go on: not suspended, data left, and on a
// peripheral's pace a request to serve.
void DmaChannelEngine::next() {
    // One burst is under way at a time; burst() calls back here when it is done.
    if (!running_ || scheduled_)
        return;
    // Suspension takes effect between bursts: one already scheduled still completes.
    if (r_.ccr & DMA_CCR_SUSP) {
        raise(DMA_CSR_SUSPF | DMA_CSR_IDLEF);
        return;
    }
    if (bndt() == 0) {
        block_end();
        return;
    }
    const bool triggered = needs_trigger();
    if (triggered && !trigger_pending_)
        return; // waits for its trigger
    const bool software = r_.ctr2 & DMA_CTR2_SWREQ;
    // Asked after the trigger check, so no request is taken for a burst that cannot start yet. The
    // trigger in turn is used up only once the request is granted.
    if (!software && !take_request_(r_.ctr2 & DMA_CTR2_REQSEL))
        return; // waits for its peripheral
    if (triggered) {
        trigger_pending_ = false;
        ++triggers_taken_;
    }
    const uint32_t sdw = 1u << field(r_.ctr1, DMA_CTR1_SDW_LOG2, DMA_CTR1_SDW_LOG2_Pos);
    const uint32_t ddw = 1u << field(r_.ctr1, DMA_CTR1_DDW_LOG2, DMA_CTR1_DDW_LOG2_Pos);
    const uint32_t sbl = field(r_.ctr1, DMA_CTR1_SBL_1, DMA_CTR1_SBL_1_Pos) + 1;
    const uint32_t dbl = field(r_.ctr1, DMA_CTR1_DBL_1, DMA_CTR1_DBL_1_Pos) + 1;
    // a burst on the peripheral's side (the source unless DREQ names the destination)
    const bool to_peripheral = !software && (r_.ctr2 & DMA_CTR2_DREQ);
    const uint32_t unit = std::max(sdw, ddw);
    uint32_t bytes = to_peripheral ? dbl * ddw : sbl * sdw;
    // Whole units of the wider side, at least one, so the FIFO is empty after each burst: 6
    // one-byte beats towards a 4-byte destination become 4 bytes, and 3 become 4.
    bytes = std::max(unit, bytes / unit * unit);
    bytes = std::min(bytes, bndt());
    scheduled_ = true;
    // The burst runs later; its generation tells whether the transfer it belongs to is still the
    // current one.
    const uint64_t gen = generation_;
    after(burst_time(bytes), [this, bytes, gen] { burst(bytes, gen); });
}

Time DmaChannelEngine::burst_time(uint32_t bytes) const {
    const uint32_t sdw = 1u << field(r_.ctr1, DMA_CTR1_SDW_LOG2, DMA_CTR1_SDW_LOG2_Pos);
    const uint32_t ddw = 1u << field(r_.ctr1, DMA_CTR1_DDW_LOG2, DMA_CTR1_DDW_LOG2_Pos);
    // Reads and writes are both counted: 16 bytes from a 1-byte source to a 4-byte destination are
    // 16 + 4 = 20 beats.
    return cycles_time(uint64_t(kDmaCyclesPerBeat) * (bytes / sdw + bytes / ddw));
}

void DmaChannelEngine::burst(uint32_t bytes, uint64_t generation) {
    if (generation != generation_)
        return;
    scheduled_ = false;
    const uint32_t sdw = 1u << field(r_.ctr1, DMA_CTR1_SDW_LOG2, DMA_CTR1_SDW_LOG2_Pos);
    const uint32_t ddw = 1u << field(r_.ctr1, DMA_CTR1_DDW_LOG2, DMA_CTR1_DDW_LOG2_Pos);
    for (uint32_t i = 0; i < bytes; i += sdw) {
        uint32_t v = 0;
        // On an error BNDT keeps its count from before this burst, and CSAR stays at the failing
        // address.
        if (!dma_read(r_.csar, sdw, &v)) {
            trace(name_.c_str(), "read error at 0x%08X", r_.csar);
            finish(DMA_CSR_DTEF);
            return;
        }
        // Lowest byte first, so differing widths repack in memory order: the word 0x44332211
        // leaves as 0x11, 0x22, 0x33, 0x44 on a byte-wide destination.
        for (uint32_t b = 0; b < sdw; ++b)
            fifo_.push_back(uint8_t(v >> (8 * b)));
        if (r_.ctr1 & DMA_CTR1_SINC)
            r_.csar += sdw;
    }
    while (fifo_.size() >= ddw) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < ddw; ++b) {
            v |= uint32_t(fifo_.front()) << (8 * b);
            fifo_.pop_front();
        }
        if (!dma_write(r_.cdar, v, ddw)) {
            trace(name_.c_str(), "write error at 0x%08X", r_.cdar);
            finish(DMA_CSR_DTEF);
            return;
        }
        if (r_.ctr1 & DMA_CTR1_DINC)
            r_.cdar += ddw;
    }
    set_bndt(bndt() - bytes);
    const bool last_item = (r_.cllr & DMA_CLLR_LA) == 0;
    const unsigned tcem = field(r_.ctr2, DMA_CTR2_TCEM, DMA_CTR2_TCEM_Pos);
    // Raised once per block, by the first burst to reach the middle: 100 bytes in bursts of 16
    // give it at 64 (128 >= 100), not at 48 (96). With TCEM 3 only the last item reports it.
    if (!half_done_ && 2 * (block_bytes_ - bndt()) >= block_bytes_ && (tcem != 3 || last_item)) {
        half_done_ = true;
        raise(DMA_CSR_HTF);
    }
    next();
}

// The block is done: the transfer-complete event, then the next item of the list or the end.
void DmaChannelEngine::block_end() {
    const bool last_item = (r_.cllr & DMA_CLLR_LA) == 0;
    const unsigned tcem = field(r_.ctr2, DMA_CTR2_TCEM, DMA_CTR2_TCEM_Pos);
    const uint32_t item = (r_.clbar & DMA_CLBAR_LBA) | (r_.cllr & DMA_CLLR_LA);
    // a list that keeps linking back to the item just loaded is traced on its first round only
    repeating_ = !last_item && item == last_item_address_;
    if (!repeating_)
        trace(name_.c_str(), "block of %u bytes done", block_bytes_);
    // changed_() is not called here; each path below calls it, through finish() or once the next
    // block is set up.
    if (tcem != 3 || last_item)
        r_.csr |= DMA_CSR_TCF;
    if (last_item) {
        finish(0);
        return;
    }
    // BNDT has counted down to 0 here and would fail settings_ok().
    if ((r_.cllr & DMA_CLLR_UB1) == 0)
        set_bndt(block_bytes_); // not reloaded from memory: the block size programmed
    if ((r_.cllr & kUpdateBits) && !load_item())
        return;
    if (!settings_ok()) {
        finish(DMA_CSR_USEF);
        return;
    }
    block_bytes_ = bndt();
    half_done_ = false;
    changed_();
    next();
}

// Reads the item CLLR points at; false (the transfer ended with ULEF) when the bus has nothing
// there.
bool DmaChannelEngine::load_item() {
    uint32_t address = (r_.clbar & DMA_CLBAR_LBA) | (r_.cllr & DMA_CLLR_LA);
    // Copied because the item's last word may replace CLLR; the new link then serves the item
    // after this one.
    const uint32_t cllr = r_.cllr;
    if (!repeating_)
        trace(name_.c_str(), "item at 0x%08X", address);
    last_item_address_ = address;
    for (const ItemWord& w : kItemWords) {
        if (!(cllr & w.update) || (w.two_d_only && !two_d_))
            continue;
        uint32_t v = 0;
        // Words loaded before the failing one stay in their registers.
        if (!dma_read(address, 4, &v)) {
            finish(DMA_CSR_ULEF);
            return false;
        }
        r_.*w.reg = v;
        address += 4;
    }
    return true;
}

} // namespace sim
