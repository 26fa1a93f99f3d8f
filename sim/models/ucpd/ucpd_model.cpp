/*
 * Models a USB PD port as register state plus timed events for the two ends of the CC line. A send
 * command runs through start_tx(), which queues a fetch for each payload byte and the packet's
 * end; tx_end() then records the packet and hands it to the far end's listener. In the other
 * direction far_end_send() queues the ordered set, the bytes and the message end, which the
 * receive methods turn into status flags and DMA requests. Both directions share sr_, from which
 * update_irq() derives the interrupt line, and generation numbers make events of an abandoned
 * packet do nothing.
 */
#include "models/ucpd/ucpd_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/gpdma/gpdma_model.h"
#include "models/pwr/pwr_model.h"
#include "models/rcc/rcc_model.h"
#include "models/ucpd/pd_wire.h"

#include <sim/boot.h>
#include <sim/settings.h>
#include <sim/trace.h>

#include <stm32u5xx.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace sim::ucpd {
namespace {

const SettingsTable kSettings{
    setting_path_decl(
        "ucpd.trace",
        "write the CC line (both ends' packets, biphase mark coded) to FILE as a VCD file, "
        "started afresh at each boot"),
};

constexpr unsigned kTxDmaRequest = 90;
constexpr unsigned kRxDmaRequest = 91;
constexpr uint32_t kKernelHz = 16000000; // HSI16
// 3333.3 ns, kept as a double so that the fraction does not add up: at_bit() rounds once per
// position, and an empty message of 129 bits ends at 430000 ns.
constexpr double kFarEndBitNs = 1e9 / 300000.0;
constexpr Time kDetectorDebounce = 40 * kUs;
// RXERR is left out because rx_end() sets it together with RXMSGEND, which does raise the
// interrupt.
constexpr uint32_t kIrqFlags = 0x1FDFFF & ~(UCPD_SR_RXERR | 0xF0000u | (1u << 7));
// Flags that a write to ICR clears. TXIS, RXNE and RXERR are not among them: a TXDR write, an RXDR
// read and the next good message clear those.
constexpr uint32_t kIcrFlags = UCPD_ICR_TXMSGDISCCF | UCPD_ICR_TXMSGSENTCF | UCPD_ICR_TXMSGABTCF |
                               UCPD_ICR_HRSTDISCCF | UCPD_ICR_HRSTSENTCF | UCPD_ICR_TXUNDCF |
                               UCPD_ICR_RXORDDETCF | UCPD_ICR_RXHRSTDETCF | UCPD_ICR_RXOVRCF |
                               UCPD_ICR_RXMSGENDCF | UCPD_ICR_TYPECEVT1CF | UCPD_ICR_TYPECEVT2CF |
                               UCPD_ICR_FRSEVTCF;
// CFG1 bits a write may change while the peripheral is on.
constexpr uint32_t kCfg1LiveBits = UCPD_CFG1_UCPDEN | UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;

// The CC line as a VCD file.
class Vcd {
  public:
    explicit Vcd(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {
        if (!f_)
            end_boot(EndReason::Error, "ucpd.trace: cannot write " + path);
        std::fprintf(
            f_,
            "$timescale 1 ns $end\n$scope module ucpd $end\n$var wire 1 ! cc1 $end\n"
            "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n0!\n$end\n");
    }
    ~Vcd() {
        if (f_)
            std::fclose(f_);
    }
    void packet(const std::vector<bool>& bits, Time start, double bit_ns) {
        // Coding starts from the level the last packet left, so the first bit begins with a real
        // edge.
        const std::vector<bool> half = pdwire::bmc_half_bits(bits, level_);
        for (size_t i = 0; i < half.size(); ++i) {
            // Half bit i starts at i * bit_ns / 2, so at 300 kbit/s the fourth one (i = 3) starts
            // at 5000 ns.
            Time t = start + Time(std::llround(double(i) * bit_ns / 2));
            // A sent packet is written when it ends, with a start time in the past that can lie
            // before the last change in the file. VCD times must not run backwards, so such a
            // change is moved to just after the last one.
            if (t <= last_)
                t = last_ + 1;
            if (half[i] != level_) {
                level_ = half[i];
                last_ = t;
                std::fprintf(
                    f_, "#%llu\n%d!\n", static_cast<unsigned long long>(t), level_ ? 1 : 0);
            }
        }
        std::fflush(f_);
    }
    // The line's last state held to the end, so that a reader sees the last packet close.
    void close_at(Time t) {
        std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(t > last_ ? t : last_ + 1));
        std::fflush(f_);
    }

  private:
    std::FILE* f_;
    bool level_ = false;
    Time last_ = 0;
};

class Ucpd : public Device {
  public:
    explicit Ucpd(const board::Peripheral& p)
        : irqn_(p.irqs.line[0]),
          gate_(p.gate.enr, p.gate.rstr, p.gate.mask(), [this] { reset(); }) {
        map(p.base, p.size, this, p.name);
        const std::string path = setting_text("ucpd.trace");
        if (!path.empty()) {
            vcd_ = std::make_unique<Vcd>(path);
            // The callback holds a plain pointer; vcd_ keeps ownership.
            on_boot_end([vcd = vcd_.get()] { vcd->close_at(now()); });
        }
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        if (!gate_.open())
            return 0;
        const uint32_t v = value(offset & ~3u, true);
        // Narrow reads pick their bytes from the full word, so reading a single byte of RXDR also
        // clears RXNE.
        return size == 4 ? v : (v >> 8 * (offset & 3u)) & (size == 1 ? 0xFFu : 0xFFFFu);
    }
    // Reading RXDR takes the byte out, which makes it the one register whose read changes state.
    bool read_is_pure(uint32_t offset) const override { return (offset & ~3u) != 0x30; }

    void write(uint32_t offset, uint32_t v, unsigned size) override {
        if (!gate_.open())
            return;
        if (size != 4)
            v <<= 8 * (offset & 3u);
        switch (offset & ~3u) {
        case 0x00: {
            const uint32_t old = cfg1_;
            // While the peripheral is on, just the enable and the two DMA bits can change. A write
            // that switches it off and alters other fields does switch it off, but those fields
            // keep their old values until written again.
            if ((old & UCPD_CFG1_UCPDEN) && ((v ^ old) & ~kCfg1LiveBits)) {
                ++refused_writes_;
                v = (old & ~kCfg1LiveBits) | (v & kCfg1LiveBits);
            }
            cfg1_ = v;
            if ((old & UCPD_CFG1_UCPDEN) && !(v & UCPD_CFG1_UCPDEN))
                disable();
            // -1 matches no line state, so evaluate_detectors() reports the first state after
            // enabling even when it is 0.
            if (!(old & UCPD_CFG1_UCPDEN) && (v & UCPD_CFG1_UCPDEN))
                reported_[1] = reported_[2] = -1;
            break;
        }
        case 0x04:
            cfg2_ = v;
            break;
        case 0x08:
            cfg3_ = v;
            break;
        case 0x0C:
            write_cr(v);
            break;
        case 0x10:
            imr_ = v;
            break;
        case 0x18:
            sr_ &= ~(v & kIcrFlags);
            break;
        case 0x1C:
            tx_ordset_ = v & UCPD_TX_ORDSETR_TXORDSET;
            break;
        case 0x20:
            tx_paysz_ = v & UCPD_TX_PAYSZR_TXPAYSZ;
            break;
        case 0x24:
            // Each raised TXIS admits one byte. Without it a write could overwrite a byte that
            // take_byte() has not fetched yet.
            if (tx_busy_ && (sr_ & UCPD_SR_TXIS)) {
                txdr_ = uint8_t(v);
                txdr_full_ = true;
                sr_ &= ~UCPD_SR_TXIS;
            } else {
                ++refused_writes_; // nothing asked for a byte
            }
            break;
        default:
            break; // status and receive registers: read only
        }
        // CFG1 and CR decide what the detectors see, so the lines are checked again after a write.
        evaluate_detectors();
        update_irq();
    }

    // ---- the far end ----
    Time far_end_send(uint32_t ordered_set, const std::vector<uint8_t>& payload, bool crc_ok) {
        // Everything is queued up front, at positions counted in bits from t0. The returned time
        // is the end of the packet, with CRC and EOP included.
        const Time t0 = now();
        const bool hard_reset = ordered_set == pdwire::kOrderedSetHardReset;
        const unsigned bits = pdwire::packet_bit_count(payload.size(), hard_reset);
        const Time end = t0 + at_bit(bits, kFarEndBitNs);
        line_busy_until_ = end;
        far_end_on_line_ = true;
        uint32_t crc = pdwire::crc32(payload.data(), payload.size());
        // One flipped bit makes the CRC wrong in the trace; the receiver is told through crc_ok
        // and does not check the CRC itself.
        if (!crc_ok)
            crc ^= 0x1;
        if (vcd_)
            vcd_->packet(pdwire::packet_bits(ordered_set, payload, crc), t0, kFarEndBitNs);
        trace(
            "ucpd1",
            "far end sends %s, %zu bytes",
            hard_reset ? "hard reset" : "SOP",
            payload.size());
        // A new packet makes what is left of an earlier one stale.
        const uint64_t gen = ++rx_gen_;
        // The ordered set is complete after 64 + 20 = 84 bits, 280 us into the packet.
        at(t0 + at_bit(pdwire::kPreambleBits + pdwire::kOrderedSetBits, kFarEndBitNs),
           [this, hard_reset, gen] { rx_ordered_set(hard_reset, gen); });
        // A byte counts as received once its ten bits are over: byte 0 at bit 94, byte 1 at bit
        // 104.
        for (size_t i = 0; i < payload.size(); ++i) {
            const uint8_t b = payload[i];
            at(t0 + at_bit(
                        pdwire::kPreambleBits + pdwire::kOrderedSetBits + 10 * unsigned(i + 1),
                        kFarEndBitNs),
               [this, b, gen] { rx_byte(b, gen); });
        }
        const size_t n = payload.size();
        at(end, [this, hard_reset, n, crc_ok, gen] {
            far_end_on_line_ = false;
            if (!hard_reset)
                rx_end(n, crc_ok, gen);
        });
        return end;
    }
    // cc is 1 or 2 and indexes rp_ directly. Firmware sees the new level in SR at once, but the
    // event flag comes after the debounce time.
    void set_rp(unsigned cc, unsigned level) {
        rp_[cc] = level;
        evaluate_detectors();
    }

    // Clears the registers and drops a transfer in progress. The far end's Rp levels, the sent
    // packets and the counters stay, as they do not belong to the peripheral's state.
    void reset() {
        cfg1_ = cfg2_ = cfg3_ = cr_ = imr_ = sr_ = 0;
        tx_ordset_ = tx_paysz_ = rx_ordset_ = rx_paysz_ = 0;
        disable();
    }

    // from_bus separates firmware reads from looks through reg(): the latter return RXDR without
    // taking the byte or touching the interrupt.
    uint32_t value(uint32_t o, bool from_bus) {
        switch (o) {
        case 0x00:
            return cfg1_;
        case 0x04:
            return cfg2_;
        case 0x08:
            return cfg3_;
        case 0x0C:
            return cr_;
        case 0x10:
            return imr_;
        case 0x14:
            // The line states are worked out at each read and never stored in sr_, so writes to
            // ICR cannot clear them.
            return sr_ | vstate(1) << UCPD_SR_TYPEC_VSTATE_CC1_Pos |
                   vstate(2) << UCPD_SR_TYPEC_VSTATE_CC2_Pos;
        case 0x1C:
            return tx_ordset_;
        case 0x20:
            return tx_paysz_;
        case 0x28:
            return rx_ordset_;
        case 0x2C:
            return rx_paysz_;
        case 0x30:
            if (from_bus && (sr_ & UCPD_SR_RXNE)) {
                sr_ &= ~UCPD_SR_RXNE;
                update_irq();
            }
            return rxdr_;
        default:
            return 0;
        }
    }

    FarEndListener far_end_;
    std::vector<Packet> sent_;
    unsigned refused_writes_ = 0, refused_sends_ = 0, discarded_ = 0;
    unsigned rp_[3] = {0, 0, 0};
    Time line_busy_until_ = 0;

  private:
    static Time at_bit(unsigned n, double bit_ns) { return Time(std::llround(double(n) * bit_ns)); }

    bool on() const { return cfg1_ & UCPD_CFG1_UCPDEN; }
    // The line the far end's Rp is on (its packets travel there); 0 for none.
    unsigned link_cc() const { return rp_[1] ? 1 : rp_[2] ? 2 : 0; }

    // The far end's level is seen only when the port is on, acts as sink, has this line enabled
    // and the dead battery pull-downs are switched off in PWR; otherwise it is 0. A CCENABLE of 2
    // shows CC2 alone.
    unsigned vstate(unsigned cc) const {
        const bool sink = (cr_ & UCPD_CR_ANAMODE) != 0;
        const bool enabled = (cr_ >> UCPD_CR_CCENABLE_Pos) & (1u << (cc - 1));
        const bool released = pwr::reg(offsetof(PWR_TypeDef, UCPDR)) & PWR_UCPDR_UCPD_DBDIS;
        return on() && sink && enabled && released ? rp_[cc] : 0;
    }

    // Starts at most one debounce timer per line. When it fires, the level is read again: a change
    // that went back to the reported state gives no event, and one that moved on is reported with
    // its latest value.
    void evaluate_detectors() {
        for (unsigned cc = 1; cc <= 2; ++cc) {
            const uint32_t dis = cc == 1 ? UCPD_CR_CC1TCDIS : UCPD_CR_CC2TCDIS;
            if (!on() || (cr_ & dis) || int(vstate(cc)) == reported_[cc] || debounce_[cc])
                continue;
            debounce_[cc] = true;
            after(kDetectorDebounce, [this, cc, dis] {
                debounce_[cc] = false;
                if (!on() || (cr_ & dis) || int(vstate(cc)) == reported_[cc])
                    return;
                reported_[cc] = int(vstate(cc));
                sr_ |= cc == 1 ? UCPD_SR_TYPECEVT1 : UCPD_SR_TYPECEVT2;
                trace("ucpd1", "CC%u state %d", cc, reported_[cc]);
                update_irq();
            });
        }
    }

    void write_cr(uint32_t v) {
        const uint32_t old = cr_;
        // The two send bits are commands and are not stored, so they read back as 0 and the same
        // write can be repeated to send again. The other bits must be in place before start_tx(),
        // which reads TXMODE.
        cr_ = v & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
        // Switching the receiver off drops the message in progress. Switching it on again does not
        // resume it, as rx_active_ is set only at an ordered set.
        if ((old & UCPD_CR_PHYRXEN) && !(cr_ & UCPD_CR_PHYRXEN))
            rx_active_ = false;
        // A hard reset wins when both bits are written.
        if (v & UCPD_CR_TXHRST)
            start_tx(true);
        else if (v & UCPD_CR_TXSEND)
            start_tx(false);
    }

    // The divided clock gives half bits, hence 2e9. With no prescaling and HBITCLKDIV 26, 16 MHz /
    // 27 is 592.6 kHz, so a bit lasts 3375 ns, or 296.3 kbit/s.
    double sink_bit_ns() const {
        const unsigned psc = (cfg1_ & UCPD_CFG1_PSC_UCPDCLK) >> UCPD_CFG1_PSC_UCPDCLK_Pos;
        const unsigned div = ((cfg1_ & UCPD_CFG1_HBITCLKDIV) >> UCPD_CFG1_HBITCLKDIV_Pos) + 1;
        const double half_bit_hz = double(kKernelHz) / double(1u << psc) / div;
        return 2e9 / half_bit_hz;
    }

    void start_tx(bool hard_reset) {
        // A refused command is counted and raises no flag. TXMODE holds back ordinary messages but
        // not a hard reset.
        if (!on() || tx_busy_ || (!hard_reset && (cr_ & UCPD_CR_TXMODE) != 0)) {
            ++refused_sends_;
            return;
        }
        const double bit_ns = sink_bit_ns();
        const double kbps = 1e6 / bit_ns;
        // Checked when a packet is sent and not when CFG1 is written, so a passing odd divider
        // does no harm.
        if (kbps < 270 || kbps > 330) {
            char text[120];
            std::snprintf(
                text,
                sizeof text,
                "ucpd1: bit rate %.1f kbit/s outside 270..330 (CFG1 PSC_UCPDCLK, HBITCLKDIV)",
                kbps);
            end_boot(EndReason::Error, text);
        }
        const uint64_t gen = ++tx_gen_;
        // Only the far end's packet blocks a message, and a hard reset goes out regardless.
        // tx_busy_ stays set for one bit time, so a second send within it is refused.
        if (!hard_reset && now() < line_busy_until_ && far_end_on_line_) {
            // the line carries the far end's packet: the message is dropped
            tx_busy_ = true;
            after(at_bit(1, bit_ns), [this, gen] {
                if (gen != tx_gen_)
                    return;
                tx_busy_ = false;
                ++discarded_;
                sr_ |= UCPD_SR_TXMSGDISC;
                trace("ucpd1", "message discarded");
                update_irq();
            });
            return;
        }
        tx_busy_ = true;
        tx_hard_reset_ = hard_reset;
        tx_bytes_.clear();
        // Size and ordered set are copied, so register writes during the packet do not change the
        // one on the line.
        tx_size_ = hard_reset ? 0 : tx_paysz_;
        tx_set_ = hard_reset ? pdwire::kOrderedSetHardReset : tx_ordset_;
        tx_start_ = now();
        const unsigned bits = pdwire::packet_bit_count(tx_size_, hard_reset);
        line_busy_until_ = tx_start_ + at_bit(bits, bit_ns);
        far_end_on_line_ = false;
        // The first byte is asked for at the very start, leaving the 84 bits of preamble and
        // ordered set to supply it. Each later byte has ten bits.
        if (tx_size_ > 0)
            ask_byte();
        // Byte k is taken when its first bit is due, so byte 2 at bit 104. A TXDR still empty at
        // that moment is an underrun.
        for (unsigned k = 0; k < tx_size_; ++k) {
            at(tx_start_ + at_bit(pdwire::kPreambleBits + pdwire::kOrderedSetBits + 10 * k, bit_ns),
               [this, gen] { take_byte(gen); });
        }
        at(line_busy_until_, [this, gen, bit_ns] { tx_end(gen, bit_ns); });
    }

    void ask_byte() {
        // Set before the DMA request, because a TXDR write is accepted only while TXIS is up.
        sr_ |= UCPD_SR_TXIS;
        if (cfg1_ & UCPD_CFG1_TXDMAEN)
            gpdma1_model()->request(kTxDmaRequest);
        update_irq();
    }

    void take_byte(uint64_t gen) {
        if (gen != tx_gen_ || !tx_busy_)
            return;
        if (!txdr_full_) {
            tx_busy_ = false;
            // Makes the remaining byte fetches and the queued tx_end() stale, so a broken packet
            // is neither recorded nor passed to the far end. The line is free from this moment.
            ++tx_gen_;
            line_busy_until_ = now();
            sr_ = (sr_ & ~UCPD_SR_TXIS) | UCPD_SR_TXUND | UCPD_SR_TXMSGABT;
            trace("ucpd1", "transmit underrun at byte %zu", tx_bytes_.size());
            update_irq();
            return;
        }
        txdr_full_ = false;
        tx_bytes_.push_back(txdr_);
        if (tx_bytes_.size() < tx_size_)
            ask_byte();
    }

    void tx_end(uint64_t gen, double bit_ns) {
        // An underrun or a disable has already dealt with this packet.
        if (gen != tx_gen_ || !tx_busy_)
            return;
        tx_busy_ = false;
        Packet p;
        p.ordered_set = tx_set_;
        p.payload = tx_bytes_;
        p.start = tx_start_;
        p.end = now();
        if (vcd_)
            vcd_->packet(
                pdwire::packet_bits(
                    tx_set_, tx_bytes_, pdwire::crc32(tx_bytes_.data(), tx_bytes_.size())),
                tx_start_,
                bit_ns);
        sent_.push_back(p);
        sr_ |= tx_hard_reset_ ? UCPD_SR_HRSTSENT : UCPD_SR_TXMSGSENT;
        trace(
            "ucpd1",
            "sent %s, %zu bytes",
            tx_hard_reset_ ? "hard reset" : "message",
            tx_bytes_.size());
        update_irq();
        // Comes last, when tx_busy_ is clear and the flags are set, so a listener may answer with
        // send() from inside the call. It gets the local copy, which growth of sent_ cannot move.
        if (far_end_)
            far_end_(p);
    }

    // Reception needs the line chosen by PHYCCSEL to be the one carrying the far end's Rp; with no
    // Rp, link_cc() is 0 and matches neither. code_bit is the ordered set's place in RXORDSETEN:
    // callers pass 0 for SOP and 3 for a hard reset.
    bool receiving(unsigned code_bit) const {
        const unsigned cc = link_cc();
        const unsigned selected = (cr_ & UCPD_CR_PHYCCSEL) ? 2 : 1;
        const uint32_t enabled = (cfg1_ & UCPD_CFG1_RXORDSETEN) >> UCPD_CFG1_RXORDSETEN_Pos;
        return on() && (cr_ & UCPD_CR_PHYRXEN) && cc == selected && (enabled & (1u << code_bit));
    }

    void rx_ordered_set(bool hard_reset, uint64_t gen) {
        if (gen != rx_gen_)
            return;
        if (hard_reset) {
            if (receiving(3)) {
                sr_ |= UCPD_SR_RXHRSTDET;
                update_irq();
            }
            return;
        }
        // Decided once per packet: a receiver switched on after the ordered set misses the whole
        // message.
        rx_active_ = receiving(0);
        if (!rx_active_)
            return;
        rx_ordset_ = 0; // SOP
        rx_count_ = 0;
        sr_ |= UCPD_SR_RXORDDET;
        update_irq();
    }

    void rx_byte(uint8_t b, uint64_t gen) {
        if (gen != rx_gen_ || !rx_active_)
            return;
        ++rx_count_;
        // On an overrun the unread byte stays in RXDR and the new one is lost; reception goes on.
        if (sr_ & UCPD_SR_RXNE) {
            sr_ |= UCPD_SR_RXOVR; // the byte before was never read: this one is lost
        } else {
            rxdr_ = b;
            sr_ |= UCPD_SR_RXNE;
            if (cfg1_ & UCPD_CFG1_RXDMAEN)
                gpdma1_model()->request(kRxDmaRequest);
        }
        update_irq();
    }

    void rx_end(size_t n, bool crc_ok, uint64_t gen) {
        if (gen != rx_gen_ || !rx_active_)
            return;
        rx_active_ = false;
        // The size the far end sent, which includes bytes lost to an overrun.
        rx_paysz_ = uint32_t(n);
        // RXERR is set afresh for each message, so a good one clears the error of the one before.
        sr_ = (sr_ & ~UCPD_SR_RXERR) | UCPD_SR_RXMSGEND | (crc_ok ? 0 : UCPD_SR_RXERR);
        update_irq();
    }

    // Ends both directions without events: the new tx_gen_ makes queued transmit steps stale, and
    // with rx_active_ false the rest of an incoming message is ignored. No abort flag is raised,
    // as sr_ is cleared.
    void disable() {
        ++tx_gen_;
        tx_busy_ = false;
        txdr_full_ = false;
        rx_active_ = false;
        sr_ = 0;
        reported_[1] = reported_[2] = -1;
        update_irq();
    }

    void update_irq() { irq_level(irqn_, (sr_ & imr_ & kIrqFlags) != 0); }

    int irqn_;
    rcc::BusGate gate_;
    std::unique_ptr<Vcd> vcd_;
    uint32_t cfg1_ = 0, cfg2_ = 0, cfg3_ = 0, cr_ = 0, imr_ = 0, sr_ = 0;
    uint32_t tx_ordset_ = 0, tx_paysz_ = 0, rx_ordset_ = 0, rx_paysz_ = 0;
    uint8_t rxdr_ = 0, txdr_ = 0;
    bool txdr_full_ = false;
    // Last state reported per line, -1 for none yet. Index 0 is unused here and in debounce_, as
    // lines count from 1.
    int reported_[3] = {-1, -1, -1};
    bool debounce_[3] = {false, false, false};
    bool tx_busy_ = false, tx_hard_reset_ = false, rx_active_ = false, far_end_on_line_ = false;
    uint32_t tx_set_ = 0, tx_size_ = 0;
    unsigned rx_count_ = 0;
    std::vector<uint8_t> tx_bytes_;
    Time tx_start_ = 0;
    uint64_t tx_gen_ = 0, rx_gen_ = 0;
};

std::unique_ptr<Ucpd> g_ucpd;

// Each control function goes through here, so a call on a board without this model ends the boot
// with a clear message.
Ucpd& model() {
    if (!g_ucpd)
        end_boot(EndReason::Error, "ucpd1: no model on this board");
    return *g_ucpd;
}

} // namespace

void set_far_end(FarEndListener listener) {
    model().far_end_ = std::move(listener);
}
void set_rp(unsigned cc, unsigned level) {
    model().set_rp(cc, level);
}
unsigned rp(unsigned cc) {
    return model().rp_[cc];
}
Time send(uint32_t ordered_set, const std::vector<uint8_t>& payload, bool crc_ok) {
    return model().far_end_send(ordered_set, payload, crc_ok);
}
Time line_idle_at() {
    return model().line_busy_until_;
}
const std::vector<Packet>& sent() {
    return model().sent_;
}
unsigned refused_writes() {
    return model().refused_writes_;
}
unsigned refused_sends() {
    return model().refused_sends_;
}
unsigned discarded() {
    return model().discarded_;
}
uint32_t reg(uint32_t offset) {
    // Reads past the RCC gate, so the registers can be looked at even while the firmware's own
    // reads return 0.
    return model().value(offset & ~3u, false);
}

} // namespace sim::ucpd

namespace sim {
void install_ucpd() {
    // The old model has to go first. Assigning directly would build the new one while the old
    // still had the trace file open, and both would write to the same path.
    ucpd::g_ucpd.reset();
    ucpd::g_ucpd = std::make_unique<ucpd::Ucpd>(board::peripheral("ucpd1"));
}
} // namespace sim
