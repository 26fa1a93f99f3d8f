/*
 * Plays the sending side of an OCTOSPI controller: bytes written to DR wait in fifo_, take the
 * time their clocks need, and then reach the attached wires. data_written() opens a transfer on
 * the first DR write and fills the FIFO, shift() moves its content into a scheduled event, and
 * shifted() delivers it and repeats until complete() raises TCF. request_dma() asks for more data
 * whenever the FIFO has room. Scheduled events are not cancelled but carry the value of
 * generation_, so whatever breaks off a transfer must raise that counter.
 */
#include "models/octospi/octospi_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/gpdma/gpdma_model.h"

#include <sim/settings.h>
#include <sim/trace.h>
#include <stm32u5xx.h>

#include <memory>

namespace sim {

namespace {
std::unique_ptr<OctospiModel> g_octospi1;

const SettingsTable kSettings{setting_decimal_decl(
    "octospi1.fault.stall_from",
    0,
    4294967295u,
    "0",
    "from the N-th OCTOSPI1 transfer (from 1) on, the peripheral stops after the first byte: "
    "BUSY stays set and the transfer never completes; 0: none")};

// Together with DMAEN, the CR bits that may change during a transfer.
constexpr uint32_t kCrInterrupts = OCTOSPI_CR_TEIE | OCTOSPI_CR_TCIE | OCTOSPI_CR_FTIE;
} // namespace

OctospiModel::OctospiModel()
    : gate_(
          board::peripheral("octospi1").gate.enr,
          board::peripheral("octospi1").gate.rstr,
          board::peripheral("octospi1").gate.mask(),
          [this] { reset(); }),
      regs_("octospi1", registers(), RegisterTable::Unmapped::Ignore),
      wiring_(board::peripheral("octospi1")) {
    map(wiring_.base, wiring_.size, this, wiring_.name);
    // Read once, so a later change of the setting does not reach this model.
    stall_from_ = setting_number("octospi1.fault.stall_from");
}

std::vector<RegDecl> OctospiModel::registers() {
    // the configuration holds still while a transfer is under way
    auto while_idle = [this](uint32_t offset, const char* name, uint32_t reset = 0) {
        return RegDecl{
            .offset = offset,
            .name = name,
            .reset = reset,
            .writable = ~0u,
            .pre_write = [this](uint32_t old, uint32_t next) {
                // The write is dropped whole and only counted: the firmware gets no error flag and
                // reads back the old value.
                if (!active_)
                    return next;
                ++refused_;
                return old;
            }};
    };
    return {
        {.offset = kCr,
         .name = "CR",
         .writable = ~0u,
         .pre_write =
             [this](uint32_t old, uint32_t next) {
                 // An abort is let through even in mid-transfer, with its other bits, because the
                 // post_write hook ends the transfer straight away.
                 if (next & OCTOSPI_CR_ABORT)
                     return next;
                 // Splits the write: if it sets TCIE and also changes FTHRES during a transfer,
                 // TCIE is taken, FTHRES keeps its old value and the write counts as refused.
                 if (active_ && ((old ^ next) & ~(kCrInterrupts | OCTOSPI_CR_DMAEN))) {
                     ++refused_;
                     return (old & ~(kCrInterrupts | OCTOSPI_CR_DMAEN)) |
                            (next & (kCrInterrupts | OCTOSPI_CR_DMAEN));
                 }
                 return next;
             },
         .post_write =
             [this](uint32_t, unsigned) {
                 if (regs_.get(kCr) & OCTOSPI_CR_ABORT)
                     abort();
                 // This write may have set EN or DMAEN. It comes after abort(), so the request
                 // sees the emptied FIFO.
                 request_dma();
             }},
        while_idle(kDcr1, "DCR1"),
        while_idle(kDcr2, "DCR2"),
        while_idle(kDcr3, "DCR3"),
        while_idle(kDcr4, "DCR4"),
        {.offset = kSr, .name = "SR", .read = [this] { return sr(); }},
        {.offset = kFcr,
         .name = "FCR",
         .post_write =
             [this](uint32_t v, unsigned) {
                 if (v & OCTOSPI_FCR_CTCF)
                     flags_ &= ~OCTOSPI_SR_TCF;
                 if (v & OCTOSPI_FCR_CTEF)
                     flags_ &= ~OCTOSPI_SR_TEF;
             }},
        while_idle(kDlr, "DLR"),
        while_idle(kAr, "AR"),
        {.offset = kDr,
         .name = "DR",
         .post_write = [this](uint32_t v, unsigned size) { data_written(v, size); }},
        while_idle(kCcr, "CCR"),
        while_idle(kTcr, "TCR"),
        while_idle(kIr, "IR"),
        while_idle(kAbr, "ABR"),
        stored_register(kLptr, "LPTR"),
    };
}

void OctospiModel::reset() {
    regs_.reset();
    fifo_.clear();
    active_ = shifting_ = stalled_ = false;
    flags_ = 0;
    accepted_ = remaining_ = 0;
    // Disowns a batch still in flight, which would otherwise deliver its bytes after the reset.
    // The count of started transfers is kept, so the numbering for the stall setting runs on.
    ++generation_;
    update_irq();
}

uint32_t OctospiModel::clock_hz() const {
    const uint32_t f = rcc::kernel_hz(rcc::Kernel::Octospi1);
    // The field holds the divider minus one: 3 turns 160 MHz into 40 MHz. With the kernel clock
    // off the result is 0, which shift() checks.
    return f / (((regs_.get(kDcr2) & OCTOSPI_DCR2_PRESCALER) >> OCTOSPI_DCR2_PRESCALER_Pos) + 1);
}

unsigned OctospiModel::lines() const {
    // Indexed by the DMODE code, so 3 means four lines. Codes without a data phase give 0, and
    // data_written() opens no transfer for them. CCR is locked during a transfer, so shift() can
    // divide by the result.
    static const unsigned kLines[8] = {0, 1, 2, 4, 8, 0, 0, 0};
    return kLines[(regs_.get(kCcr) & OCTOSPI_CCR_DMODE) >> OCTOSPI_CCR_DMODE_Pos];
}

bool OctospiModel::fifo_threshold() const {
    // FTHRES 3 asks for at least 4 free bytes. data_written() never fills beyond kFifo, so the
    // subtraction below cannot wrap.
    const unsigned threshold = ((regs_.get(kCr) & OCTOSPI_CR_FTHRES) >> OCTOSPI_CR_FTHRES_Pos) + 1;
    return kFifo - fifo_.size() >= threshold;
}

uint32_t OctospiModel::sr() const {
    uint32_t v = flags_;
    const uint32_t cr = regs_.get(kCr);
    const bool writing = ((cr & OCTOSPI_CR_FMODE) >> OCTOSPI_CR_FMODE_Pos) == 0;
    // FTF is worked out at each read and needs no running transfer: an enabled, empty FIFO in
    // write mode already asks for data.
    if ((cr & OCTOSPI_CR_EN) && writing && fifo_threshold())
        v |= OCTOSPI_SR_FTF;
    if (active_)
        v |= OCTOSPI_SR_BUSY;
    v |= uint32_t(fifo_.size()) << OCTOSPI_SR_FLEVEL_Pos;
    return v;
}

void OctospiModel::update_irq() {
    const uint32_t cr = regs_.get(kCr);
    const uint32_t s = sr();
    const bool line = ((cr & OCTOSPI_CR_TCIE) && (s & OCTOSPI_SR_TCF)) ||
                      ((cr & OCTOSPI_CR_TEIE) && (s & OCTOSPI_SR_TEF)) ||
                      ((cr & OCTOSPI_CR_FTIE) && (s & OCTOSPI_SR_FTF));
    irq_level(wiring_.irqs.line[0], line);
}

void OctospiModel::data_written(uint32_t value, unsigned size) {
    const uint32_t cr = regs_.get(kCr);
    // Only FMODE 0 takes data; in other modes, or with EN off, the write is counted and dropped.
    if (!(cr & OCTOSPI_CR_EN) || ((cr & OCTOSPI_CR_FMODE) >> OCTOSPI_CR_FMODE_Pos) != 0) {
        ++refused_;
        return;
    }
    if (!active_) {
        const uint32_t ccr = regs_.get(kCcr);
        if (ccr & (OCTOSPI_CCR_IMODE | OCTOSPI_CCR_ADMODE | OCTOSPI_CCR_ABMODE)) {
            request_end(
                EndReason::Error,
                "octospi1: instruction, address and alternate-byte phases are not modelled");
            return;
        }
        if (lines() == 0) {
            ++refused_;
            return; // no data phase: nothing to send
        }
        active_ = true;
        accepted_ = 0;
        // DLR holds the length minus one, so 0 means one byte. The sum is done in 64 bits because
        // the largest DLR would wrap to 0 in 32.
        remaining_ = uint64_t(regs_.get(kDlr)) + 1;
        ++transfers_started_;
        // With the setting at 3, the first two transfers run normally and each one from the third
        // on stalls.
        stalled_ = stall_from_ != 0 && transfers_started_ >= stall_from_;
        trace("octospi1", "transfer of %u bytes", unsigned(remaining_));
    }
    for (unsigned i = 0; i < size; ++i) {
        // With DLR 4 a transfer takes 5 bytes, so two word writes fill it and the last 3 bytes are
        // dropped and counted as lost.
        if (fifo_.size() >= kFifo || accepted_ >= uint64_t(regs_.get(kDlr)) + 1) {
            ++lost_bytes_;
            continue;
        }
        // Lowest byte first: 0x44332211 leaves as 0x11, 0x22, 0x33, 0x44.
        fifo_.push_back(uint8_t(value >> (8 * i)));
        ++accepted_;
    }
    // shift() goes first because it empties the FIFO, and request_dma() and the FTF interrupt
    // depend on the room it makes.
    shift();
    request_dma();
    update_irq();
}

// Everything in the FIFO goes into the shifter at once, so that the DMA can refill the FIFO
// while it leaves.
void OctospiModel::shift() {
    // While a batch is in flight new bytes just queue up; shifted() calls back here to send them.
    if (!active_ || shifting_ || fifo_.empty())
        return;
    const uint32_t hz = clock_hz();
    if (hz == 0) {
        request_end(EndReason::Error, "octospi1: a transfer without a kernel clock");
        return;
    }
    // remaining_ falls below the full length once the first byte has been delivered. active_ stays
    // set, so BUSY does too.
    if (stalled_ && remaining_ < uint64_t(regs_.get(kDlr)) + 1)
        return; // the fault: nothing leaves after the first byte
    std::vector<uint8_t> bytes;
    const uint64_t take = stalled_ ? 1 : std::min<uint64_t>(fifo_.size(), remaining_);
    for (uint64_t i = 0; i < take; ++i) {
        bytes.push_back(fifo_.front());
        fifo_.pop_front();
    }
    shifting_ = true;
    // Each byte needs 8 clocks divided by the number of lines: 4 bytes on 2 lines take 16. The
    // delay is rounded up, so a batch never arrives early.
    const uint64_t clocks = bytes.size() * (8 / lines());
    const uint64_t gen = generation_;
    after(Time((clocks * kSec + hz - 1) / hz), [this, gen, b = std::move(bytes)]() mutable {
        shifted(gen, std::move(b));
    });
}

void OctospiModel::shifted(uint64_t generation, std::vector<uint8_t> bytes) {
    // An abort or a reset came in between; this batch belongs to a transfer that no longer exists.
    if (generation != generation_)
        return;
    shifting_ = false;
    // Tested when the batch arrives, not when it is sent, and for all three pins whatever the line
    // count. Unrouted bytes reach no wire but still count as sent, so the firmware sees a normal
    // completion and only unrouted_ shows the loss.
    const bool routed = pin_routed(board::pin(wiring_, "IO0"), board::alt_fn(wiring_, "IO0")) &&
                        pin_routed(board::pin(wiring_, "IO1"), board::alt_fn(wiring_, "IO1")) &&
                        pin_routed(board::pin(wiring_, "CLK"), board::alt_fn(wiring_, "CLK"));
    if (!routed)
        unrouted_ += unsigned(bytes.size());
    for (uint8_t b : bytes)
        for (OctospiWire* w : wires_)
            if (routed)
                w->octospi_byte(b, lines());
    bytes_sent_ += bytes.size();
    remaining_ -= bytes.size();
    if (remaining_ == 0) {
        complete();
        return;
    }
    // Takes up what was queued during the last batch before asking the DMA to refill.
    shift();
    request_dma();
    update_irq();
}

void OctospiModel::complete() {
    for (OctospiWire* w : wires_)
        w->octospi_idle();
    active_ = false;
    flags_ |= OCTOSPI_SR_TCF;
    ++transfers_done_;
    trace("octospi1", "transfer complete");
    update_irq();
}

void OctospiModel::abort() {
    ++generation_;
    fifo_.clear();
    // Saved before active_ is cleared, so that the wires hear of an end only if a transfer was
    // running.
    const bool was_active = active_;
    active_ = shifting_ = false;
    remaining_ = accepted_ = 0;
    if (was_active)
        for (OctospiWire* w : wires_)
            w->octospi_idle();
    // Clears the command bit in the stored word directly, so the CR hooks do not run a second
    // time. TCF is raised even when nothing was active.
    regs_.at(kCr) &= ~OCTOSPI_CR_ABORT;
    flags_ |= OCTOSPI_SR_TCF;
    update_irq();
}

// One request at a time: the next once the DMA has served the last.
void OctospiModel::request_dma() {
    const uint32_t cr = regs_.get(kCr);
    if (gpdma1_model()->pending_requests(board::kGpdmaRequestOctospi1) != 0 ||
        !(cr & OCTOSPI_CR_EN) || !(cr & OCTOSPI_CR_DMAEN) ||
        ((cr & OCTOSPI_CR_FMODE) >> OCTOSPI_CR_FMODE_Pos) != 0)
        return;
    const uint64_t total = uint64_t(regs_.get(kDlr)) + 1;
    // An idle controller may ask as well, since the first DR write is what starts a transfer. Once
    // all bytes are accepted no more are requested, though some may still be waiting to leave.
    if ((active_ && accepted_ >= total) || !fifo_threshold())
        return;
    gpdma1_model()->request(board::kGpdmaRequestOctospi1, false);
}

uint32_t OctospiModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    return regs_.read(offset, size);
}

void OctospiModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    regs_.write(offset, value, size);
    // Covers writes whose hooks leave the interrupt line alone, such as clearing a flag through
    // FCR or setting an enable bit in CR.
    update_irq();
}

// Null until install_octospi() has run.
OctospiModel* octospi1_model() {
    return g_octospi1.get();
}

void install_octospi() {
    g_octospi1 = std::make_unique<OctospiModel>();
}

} // namespace sim
