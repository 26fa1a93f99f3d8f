/*
 * Simulates the SPI1 and SPI2 masters word by word. Frames written to TXDR queue in tx_fifo_,
 * kick() puts one on the wire, and shift_done() delivers it after its bit time, stores the answer
 * and calls kick() again, so a transfer keeps itself going until the FIFO is empty or TSIZE is
 * reached. The register table routes accesses to hooks in the model, and SR is computed from the
 * FIFOs and flags_ on demand. Register accesses and finished words refresh the interrupt line, and
 * writes and finished words may also raise a DMA request.
 */
#include "models/spi/spi_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/gpdma/gpdma_model.h"

#include <stm32u5xx.h>

#include <memory>
#include <string>

namespace sim {

namespace {
std::unique_ptr<SpiModel> g_spi1, g_spi2;
constexpr unsigned kFifo = 16;
} // namespace

// Members are built in declaration order, so registers() runs before name_, spi1_ and wiring_
// exist. That works because its hooks just capture this, and regs_ takes the name parameter
// instead of name_.
SpiModel::SpiModel(
    uint32_t base,
    int irqn,
    const char* name,
    uint32_t enr_offset,
    uint32_t rst_offset,
    uint32_t mask,
    bool spi1,
    Wiring wiring)
    : irqn_(irqn), gate_(enr_offset, rst_offset, mask, [this] { reset(); }),
      regs_(name, registers(), RegisterTable::Unmapped::Ignore), name_(name), spi1_(spi1),
      wiring_(wiring) {
    map(base, board::peripheral(name).size, this, name);
}

// CR2, CFG1 and CFG2 take a write only while SPE is clear (refused writes are counted); CRCPOLY
// ignores one silently.
std::vector<RegDecl> SpiModel::registers() {
    auto while_off = [this](bool count) {
        return [this, count](uint32_t old, uint32_t next) {
            // The hook sees the register file before the new value is stored; returning the old
            // value is what refuses the write.
            if (!enabled())
                return next;
            refused_writes_ += count;
            return old;
        };
    };
    return {
        {.offset = kCr1,
         .name = "CR1",
         .writable = ~0u,
         .pre_write = [this](uint32_t, uint32_t v) { return cr1_written(v); }},
        {.offset = kCr2, .name = "CR2", .writable = 0xFFFF, .pre_write = while_off(true)},
        {.offset = kCfg1,
         .name = "CFG1",
         .reset = 0x00070007,
         .writable = ~0u,
         .pre_write = while_off(true)},
        {.offset = kCfg2, .name = "CFG2", .writable = ~0u, .pre_write = while_off(true)},
        stored_register(kIer, "IER"),
        {.offset = kSr, .name = "SR", .read = [this] { return sr(); }},
        {.offset = kIfcr,
         .name = "IFCR",
         .post_write =
             [this](uint32_t v, unsigned) {
                 // Clears latched flags only. TXP, RXP, TXC and the level fields are derived in
                 // sr() and follow the FIFOs.
                 flags_ &=
                     ~(v & (SPI_IFCR_EOTC | SPI_IFCR_TXTFC | SPI_IFCR_UDRC | SPI_IFCR_OVRC |
                            SPI_IFCR_MODFC | SPI_IFCR_SUSPC | SPI_IFCR_CRCEC | SPI_IFCR_TIFREC));
             }},
        {.offset = kTxdr,
         .name = "TXDR",
         .post_write = [this](uint32_t v, unsigned size) { txdr_written(v, size); }},
        {.offset = kRxdr,
         .name = "RXDR",
         .read =
             [this] {
                 uint32_t v = 0;
                 // One read takes one frame; an empty FIFO reads 0 and stays as it is.
                 if (!rx_fifo_.empty()) {
                     v = rx_fifo_.front();
                     rx_fifo_.pop_front();
                 }
                 return v;
             },
         .read_has_effect = true},
        {.offset = kCrcpoly,
         .name = "CRCPOLY",
         .reset = 0x107,
         .writable = ~0u,
         .pre_write = while_off(false)},
    };
}

// The registers go first, so SPE is already clear when update_irq() runs and the line falls.
// Attached devices, the sent_ log and the counters survive.
void SpiModel::reset() {
    regs_.reset();
    flags_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    count_ = 0;
    update_irq();
}

// The device is kept as a plain pointer and not owned, so it must outlive its use by the model.
void SpiModel::attach(SpiDevice* device, std::function<bool()> selected) {
    devices_.push_back({device, std::move(selected)});
}

uint32_t SpiModel::sck_hz() const {
    // CFG1: MBR 30..28 divides by 2, 4 ... 256; BPASS (31) bypasses the prescaler.
    const uint32_t f = rcc::kernel_hz(spi1_ ? rcc::Kernel::Spi1 : rcc::Kernel::Spi2);
    // MBR 0 divides by 2 and MBR 7 by 256. A 160 MHz kernel clock with MBR 3 gives 10 MHz.
    const uint32_t div = (cfg1() & (1u << 31)) ? 1u : 2u << ((cfg1() >> 28) & 7u);
    return f / div;
}

Time SpiModel::word_time() const {
    uint64_t f = sck_hz();
    if (f == 0)
        f = 2000000; // only for the control face: kick() refuses to shift without a clock
    // 8 bits at 10 MHz take 800 ns.
    return Time(bits() * kSec / f);
}

uint32_t SpiModel::sr() const {
    uint32_t v = flags_;
    bool on = enabled();
    if (on && tx_fifo_.size() < kFifo)
        v |= SPI_SR_TXP;
    if (!rx_fifo_.empty())
        v |= SPI_SR_RXP;
    if (on && (v & SPI_SR_TXP) && (v & SPI_SR_RXP))
        v |= SPI_SR_DXP;
    // Set only when nothing is queued and no word is on the wire; an empty FIFO alone is not
    // enough.
    if (tx_fifo_.empty() && !shifting_)
        v |= SPI_SR_TXC;
    uint32_t tsize = regs_.get(kCr2) & SPI_CR2_TSIZE;
    // Words still to go: TSIZE 10 after 4 words gives 6. An endless transfer (TSIZE 0) shows 0.
    uint32_t ctsize = tsize > count_ ? tsize - count_ : 0;
    v |= ctsize << SPI_SR_CTSIZE_Pos;
    // Reported as at most 3, although the FIFO can hold 16 words.
    unsigned lvl = rx_fifo_.size() > 3 ? 3 : unsigned(rx_fifo_.size());
    v |= lvl << SPI_SR_RXPLVL_Pos;
    return v;
}

void SpiModel::update_irq() {
    uint32_t s = sr();
    // The enable bits sit at the positions of their SR flags, so a plain AND pairs them.
    bool line = (regs_.get(kIer) & s &
                 (SPI_IER_RXPIE | SPI_IER_TXPIE | SPI_IER_DXPIE | SPI_IER_EOTIE | SPI_IER_TXTFIE |
                  SPI_IER_UDRIE | SPI_IER_OVRIE | SPI_IER_MODFIE)) != 0;
    // Flags such as OVR may stay latched with SPE clear, but they do not drive the line then.
    if (!enabled())
        line = false;
    irq_level(irqn_, line);
}

uint32_t SpiModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    uint32_t v = regs_.read(offset, size);
    // Reading RXDR may have taken the last word, which clears RXP.
    update_irq();
    return v;
}

void SpiModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    regs_.write(offset, value, size);
    // The start has to wait until here: cr1_written() runs before the new CR1 is stored, so
    // enabled() would still give the old state there. Comparing word indexes also catches narrow
    // writes to the upper bytes of CR1.
    if (offset / 4 == kCr1 / 4 && enabled())
        kick();
    request_tx_dma();
    update_irq();
}

// TXDMAEN: the transmit request line is up while the FIFO has room; one request at a time.
void SpiModel::request_tx_dma() {
    if (wiring_.tx_request < 0 || !enabled() || !(cfg1() & SPI_CFG1_TXDMAEN) ||
        tx_fifo_.size() >= kFifo)
        return;
    const unsigned req = unsigned(wiring_.tx_request);
    // Asking only when none is pending keeps requests from piling up. A TXDR write passes through
    // write() and comes back here, so requests go on until 16 words are queued.
    if (gpdma1_model()->pending_requests(req) == 0)
        gpdma1_model()->request(req, false);
}

// Disabling ends the transfer and empties the FIFOs; CSTART holds only while SPE is set.
uint32_t SpiModel::cr1_written(uint32_t value) {
    if (!(value & SPI_CR1_SPE)) {
        tx_fifo_.clear();
        rx_fifo_.clear();
        shifting_ = false;
        count_ = 0;
        flags_ &= ~SPI_SR_EOT;
        return value & ~SPI_CR1_CSTART;
    }
    // enabled() still reflects the old CR1, so this is the off-to-on edge, where a new transfer
    // starts counting.
    if (!enabled())
        count_ = 0;
    return value;
}

void SpiModel::txdr_written(uint32_t value, unsigned size) {
    if (!enabled())
        return; // writes to TXDR are ignored while disabled
    // A 32-bit write carries several frames, lowest first: 0x44332211 with 8-bit frames queues 11,
    // 22, 33, 44. With 9 to 16 bits it carries two. Frames that find the FIFO full are dropped.
    unsigned words = (size == 4 && bits() <= 8) ? 4 : (size == 4 && bits() <= 16) ? 2 : 1;
    for (unsigned i = 0; i < words; ++i) {
        uint16_t w = bits() <= 8 ? uint16_t((value >> (8 * i)) & 0xFF)
                                 : uint16_t((value >> (16 * i)) & 0xFFFF);
        if (tx_fifo_.size() < kFifo)
            tx_fifo_.push_back(w);
    }
    kick();
}

// May be called at any time: it does nothing while a word is on the wire, the FIFO is empty, or
// SPE, CSTART or master mode is missing.
void SpiModel::kick() {
    if (shifting_ || tx_fifo_.empty())
        return;
    if (!enabled() || !(regs_.get(kCr1) & SPI_CR1_CSTART) || !(cfg2() & SPI_CFG2_MASTER))
        return;
    if (sck_hz() == 0) {
        request_end(
            EndReason::Error,
            name_ + ": no kernel clock (its RCC selection names an oscillator that is off)");
        return;
    }
    shift_word_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    after(word_time(), [this] { shift_done(); });
}

void SpiModel::shift_done() {
    if (!shifting_)
        return; // the transfer was aborted by disabling the peripheral
    shifting_ = false;
    bool selected = false;
    // All ones is what the controller receives when no device answers.
    uint16_t miso = 0xFFFF;
    const bool wired =
        pin_routed(wiring_.sck, wiring_.alt_fn) && pin_routed(wiring_.mosi, wiring_.alt_fn);
    if (!wired)
        ++unrouted_;
    for (auto& a : devices_) {
        if (!wired || !a.selected || !a.selected())
            continue;
        // A limit of 0 means none was declared, so no check is made. Exceeding a limit returns
        // before the word is delivered or logged.
        const uint32_t max = a.device->max_clock_hz();
        if (max && sck_hz() > max) {
            request_end(
                EndReason::Error,
                name_ + ": SCK " + std::to_string(sck_hz()) + " Hz above the " +
                    std::to_string(max) + " Hz its selected device accepts");
            return;
        }
        selected = true;
        // If several devices are selected, each gets the word and the one attached last supplies
        // the answer.
        miso = a.device->spi_transfer(shift_word_, bits());
    }
    sent_.push_back({now(), shift_word_, bits(), selected});
    unsigned comm = (cfg2() & SPI_CFG2_COMM) >> SPI_CFG2_COMM_Pos;
    if (comm == 0 || comm == 2) { // full duplex or receive-only keep what came back
        // On overflow the older words are kept, the new one is lost and OVR is set.
        if (rx_fifo_.size() < kFifo)
            rx_fifo_.push_back(miso);
        else
            flags_ |= SPI_SR_OVR;
    }
    ++count_;
    uint32_t tsize = regs_.get(kCr2) & SPI_CR2_TSIZE;
    if (tsize != 0 && count_ >= tsize) {
        flags_ |= SPI_SR_EOT | SPI_SR_TXTF;
        // With CSTART gone, the kick() below starts nothing, even if frames are still queued.
        regs_.at(kCr1) &= ~SPI_CR1_CSTART;
    }
    // Comes before the DMA request because taking the next word makes room in a full FIFO.
    kick();
    request_tx_dma();
    update_irq();
}

// Other indexes give null, and so do 1 and 2 before install_spi().
SpiModel* spi_model(unsigned index) {
    return index == 1 ? g_spi1.get() : index == 2 ? g_spi2.get() : nullptr;
}

void install_spi() {
    auto make = [](const char* name, bool spi1) {
        const board::Peripheral& p = board::peripheral(name);
        // The transmit request line is -1 for SPI1, which makes request_tx_dma() return at once.
        SpiModel::Wiring wiring{
            board::pin(p, "SCK"),
            board::pin(p, "MOSI"),
            board::alt_fn(p, "SCK"),
            spi1 ? -1 : int(board::kGpdmaRequestSpi2Tx)};
        return std::make_unique<SpiModel>(
            p.base, p.irqs.line[0], p.name, p.gate.enr, p.gate.rstr, p.gate.mask(), spi1, wiring);
    };
    g_spi1 = make("spi1", true);
    g_spi2 = make("spi2", false);
}

} // namespace sim
