/*
 * Plays an I2C master one bus event at a time, in simulated time. Register hooks turn firmware
 * writes into a change of phase_ and a scheduled delay; when the delay ends, step() finishes the
 * address or the byte and asks the attached device for its answer. begin_chunk(), byte_done() and
 * chunk_done() carry a transfer on until stop(), adding what happened to the last entry of
 * transactions_. When the firmware has to act first, no event is scheduled and the bus stands
 * still until the matching register access. Attached devices are held as plain pointers and must
 * outlive their attachment.
 */
#include "models/i2c/i2c_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/wiring.h"

#include <stm32u5xx.h>

#include <cstdio>
#include <memory>
#include <string>

namespace sim {

namespace {
std::unique_ptr<I2cModel> g_i2c1;
// The ISR flags that ICR may clear; the mask fits both registers because the bits share their
// positions. TC and TCR are left out, as only the progress of a transfer or a disable clears them.
constexpr uint32_t kClearable =
    I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR;
} // namespace

// The gate's callback uses regs_, which is built after gate_, so it must not run before
// construction is done.
I2cModel::I2cModel(
    uint32_t base,
    int ev_irqn,
    int er_irqn,
    const char* name,
    uint32_t enr_offset,
    uint32_t rst_offset,
    uint32_t rcc_mask,
    Wiring wiring)
    : ev_irqn_(ev_irqn), er_irqn_(er_irqn),
      gate_(enr_offset, rst_offset, rcc_mask, [this] { reset(); }), wiring_(wiring),
      regs_(name, registers(), RegisterTable::Unmapped::Ignore) {
    map(base, board::peripheral(name).size, this, name);
}

std::vector<RegDecl> I2cModel::registers() {
    return {
        {.offset = kCr1,
         .name = "CR1",
         .writable = ~0u,
         .pre_write =
             [this](uint32_t old, uint32_t next) {
                 // Only the change of PE from 1 to 0 drops the transfer; other CR1 writes, such as
                 // enabling an interrupt in mid-transfer, leave it running.
                 if ((old & I2C_CR1_PE) && !(next & I2C_CR1_PE))
                     let_go();
                 return next;
             }},
        // START and STOP are commands, never stored
        {.offset = kCr2,
         .name = "CR2",
         .writable = ~0u,
         .pre_write = [](uint32_t,
                         uint32_t next) { return next & ~(I2C_CR2_START | I2C_CR2_STOP); },
         .post_write = [this](uint32_t v, unsigned) { cr2_written(v); }},
        stored_register(0x08, "OAR1"),
        stored_register(0x0C, "OAR2"),
        stored_register(kTimingr, "TIMINGR"),
        stored_register(0x14, "TIMEOUTR"),
        {.offset = 0x18, .name = "ISR", .read = [this] { return isr(); }},
        {.offset = 0x1C,
         .name = "ICR",
         .post_write = [this](uint32_t v, unsigned) { flags_ &= ~(v & kClearable); }},
        {.offset = 0x24,
         .name = "RXDR",
         .read = [this] { return rxdr_read(); },
         .read_has_effect = true},
        {.offset = 0x28,
         .name = "TXDR",
         .read = [this] { return uint32_t(txdr_); },
         .post_write = [this](uint32_t v, unsigned) { txdr_written(v); }},
    };
}

// The CR1 write must come first: its hook sees PE fall and cancels the pending event. Clearing the
// table first would lose the old PE, and the transfer would run on. It goes to regs_ directly
// because write() would be stopped by a closed gate.
void I2cModel::reset() {
    regs_.write(kCr1, 0, 4); // lets go of the bus as a disable does
    regs_.reset();
    update_irq();
}

namespace {
constexpr uint32_t kPartMaxSclHz = 1000000; // Fast-mode Plus
// TIMINGR: PRESC 31..28, SCLH 15..8, SCLL 7..0 (literals of the reference manual).
uint64_t scl_cycles(uint32_t timingr) {
    // For 0x30001313 this is (3 + 1) * (20 + 20) = 160 kernel cycles, or 100 kHz from a 16 MHz
    // clock. The result is at least 2, so callers can divide by it.
    return (uint64_t((timingr >> 28) & 0xFu) + 1) *
           ((uint64_t(timingr & 0xFFu) + 1) + (uint64_t((timingr >> 8) & 0xFFu) + 1));
}
} // namespace

// Rounds down, and gives 0 when the kernel clock is off.
uint32_t I2cModel::scl_hz() const {
    return uint32_t(rcc::kernel_hz(rcc::Kernel::I2c1) / scl_cycles(regs_.get(kTimingr)));
}

Time I2cModel::scl_period() const {
    uint32_t f = rcc::kernel_hz(rcc::Kernel::I2c1);
    if (f == 0)
        f = 4000000;
    return Time(scl_cycles(regs_.get(kTimingr)) * kSec / f);
}

// The sticky events come from flags_; the other bits mirror the state of the data registers and
// the bus, so an ICR write cannot clear them.
uint32_t I2cModel::isr() const {
    uint32_t v = flags_;
    if (txe_)
        v |= I2C_ISR_TXE;
    if (txis_)
        v |= I2C_ISR_TXIS;
    if (rxne_)
        v |= I2C_ISR_RXNE;
    if (busy_)
        v |= I2C_ISR_BUSY;
    return v;
}

// Recomputes both lines from scratch, so it has to run after each change of state or enable bits.
// TC and TCR share one enable, and with PE off both lines are low.
void I2cModel::update_irq() {
    uint32_t s = isr();
    bool ev = ((cr1() & I2C_CR1_TXIE) && (s & I2C_ISR_TXIS)) ||
              ((cr1() & I2C_CR1_RXIE) && (s & I2C_ISR_RXNE)) ||
              ((cr1() & I2C_CR1_NACKIE) && (s & I2C_ISR_NACKF)) ||
              ((cr1() & I2C_CR1_STOPIE) && (s & I2C_ISR_STOPF)) ||
              ((cr1() & I2C_CR1_TCIE) && (s & (I2C_ISR_TC | I2C_ISR_TCR)));
    bool er = (cr1() & I2C_CR1_ERRIE) && (s & (I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR));
    if (!(cr1() & I2C_CR1_PE))
        ev = er = false;
    irq_level(ev_irqn_, ev);
    irq_level(er_irqn_, er);
}

void I2cModel::schedule(Time dt) {
    event_pending_ = true;
    event_ = after(dt, [this] {
        // Cleared before step(), which may schedule the next event and set it again; clearing it
        // afterwards would leave that event impossible to cancel.
        event_pending_ = false;
        step();
    });
}

uint32_t I2cModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    return regs_.read(offset, size);
}

void I2cModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    regs_.write(offset, value, size);
    // The register hooks change state without touching the interrupt lines, which are brought up
    // to date once here.
    update_irq();
}

// Software reset (PE cleared): the controller lets go of the bus.
void I2cModel::let_go() {
    // A leftover event would otherwise end the address phase of the next transfer too early.
    if (event_pending_)
        cancel(event_);
    event_pending_ = false;
    // current_ is null until a device has acknowledged its address, so a device that never joined
    // sees no STOP.
    if (busy_ && current_)
        current_->i2c_stop();
    busy_ = false;
    current_ = nullptr;
    phase_ = Phase::Idle;
    flags_ = 0;
    // A byte waiting in TXDR is dropped. Unlike stop(), this path raises no STOPF.
    txe_ = true;
    txis_ = rxne_ = false;
    regs_.at(kCr2) &= ~(I2C_CR2_START | I2C_CR2_STOP);
}

void I2cModel::cr2_written(uint32_t value) {
    if (!(cr1() & I2C_CR1_PE))
        return;
    // Taken from `value`, because the CR2 hook keeps both bits out of the stored register; NBYTES
    // is read from the register.
    const bool start_bit = value & I2C_CR2_START;
    const bool stop_bit = value & I2C_CR2_STOP;
    // A START in any other phase is ignored, so a transfer under way cannot be overtaken.
    if (start_bit && (phase_ == Phase::Idle || phase_ == Phase::WaitEnd)) {
        // Put back so that the firmware reads START as set until step() ends the address phase.
        regs_.at(kCr2) |= I2C_CR2_START;
        start();
    } else if (stop_bit && phase_ == Phase::WaitEnd) {
        stop();
    } else if (phase_ == Phase::WaitReload && (cr2() & I2C_CR2_NBYTES)) {
        // A new non-zero NBYTES after TCR continues the transfer. After TC (no reload) only
        // START or STOP move on: the clock stays stretched.
        flags_ &= ~I2C_ISR_TCR;
        begin_chunk();
    }
}

uint32_t I2cModel::rxdr_read() {
    const uint32_t v = rxdr_;
    if (rxne_) {
        rxne_ = false;
        // Reading RXDR makes room for the next byte and so restarts the clock. After the last byte
        // of a chunk the phase is no longer WaitData and nothing is scheduled.
        if (phase_ == Phase::WaitData && reading_ && remaining_ > 0) {
            phase_ = Phase::Data;
            schedule(9 * scl_period());
        }
    }
    // A read does not pass through write(), so RXNE's interrupt has to be lowered here.
    update_irq();
    return v;
}

// Writing TXDR again before it was sent replaces the byte.
void I2cModel::txdr_written(uint32_t value) {
    txdr_ = uint8_t(value);
    txe_ = false;
    txis_ = false;
    // Only a transfer waiting for data moves on. A byte written earlier just clears txe_, and
    // begin_chunk() then sends it without raising TXIS.
    if (phase_ == Phase::WaitData && !reading_) {
        phase_ = Phase::Data;
        schedule(9 * scl_period());
    }
}

void I2cModel::start() {
    // The bus is still held only when START arrives in WaitEnd, for instance to read after writing
    // a register number.
    bool restart = busy_;
    if (restart && current_)
        current_->i2c_stop(); // the device sees the repeated START as an end
    flags_ &= ~(I2C_ISR_TC | I2C_ISR_TCR);
    Transaction t;
    bool ten_bit = cr2() & I2C_CR2_ADD10;
    // A 7-bit address sits in bits 7..1: 0xA0 in CR2 means device 0x50.
    t.address = ten_bit ? uint16_t(cr2() & 0x3FF) : uint16_t((cr2() >> 1) & 0x7F);
    t.read = cr2() & I2C_CR2_RD_WRN;
    t.restart = restart;
    transactions_.push_back(t);
    reading_ = t.read;
    busy_ = true;
    current_ = nullptr;
    phase_ = Phase::Address;
    // Eight bits, address and direction, plus the acknowledge.
    schedule(9 * scl_period());
}

void I2cModel::step() {
    switch (phase_) {
    case Phase::Address: {
        regs_.at(kCr2) &= ~I2C_CR2_START;
        Transaction& t = transactions_.back();
        // Tested before the speed limits, which a frequency of 0 would pass.
        if (rcc::kernel_hz(rcc::Kernel::I2c1) == 0) {
            request_end(
                EndReason::Error,
                "i2c1: no kernel clock (its RCC selection names an oscillator that is off)");
            break;
        }
        const uint32_t scl = scl_hz();
        if (scl > kPartMaxSclHz) {
            request_end(
                EndReason::Error,
                "i2c1: SCL " + std::to_string(scl) + " Hz above the part's 1000000 Hz (TIMINGR)");
            break;
        }
        // SCL and SDA in their alternate function connect the controller to the bus.
        const bool wired =
            pin_routed(wiring_.scl, wiring_.alt_fn) && pin_routed(wiring_.sda, wiring_.alt_fn);
        // Devices are keyed by 7-bit address, so a 10-bit one must not be looked up: 0x150 cut to
        // eight bits would find device 0x50.
        auto it =
            (cr2() & I2C_CR2_ADD10) || !wired ? devices_.end() : devices_.find(uint8_t(t.address));
        if (it != devices_.end() && it->second->max_scl_hz() && scl > it->second->max_scl_hz()) {
            char text[128];
            std::snprintf(
                text,
                sizeof text,
                "i2c1: SCL %u Hz above the %u Hz the device at 0x%02X accepts",
                unsigned(scl),
                unsigned(it->second->max_scl_hz()),
                unsigned(t.address));
            request_end(EndReason::Error, text);
            break;
        }
        // current_ is still null here, so stop() does not call i2c_stop() on a device that
        // refused.
        if (it == devices_.end() || !it->second->i2c_start(t.read)) {
            t.nack = true;
            flags_ |= I2C_ISR_NACKF;
            stop();
            break;
        }
        current_ = it->second;
        begin_chunk();
        break;
    }
    case Phase::Data:
        byte_done();
        break;
    default:
        break;
    }
    update_irq();
}

void I2cModel::begin_chunk() {
    remaining_ = (cr2() & I2C_CR2_NBYTES) >> I2C_CR2_NBYTES_Pos;
    // RELOAD outranks AUTOEND, in the same order as in chunk_done(), so the record matches what
    // happens.
    ChunkEnd end = (cr2() & I2C_CR2_RELOAD)    ? ChunkEnd::Reload
                   : (cr2() & I2C_CR2_AUTOEND) ? ChunkEnd::AutoEnd
                                               : ChunkEnd::Software;
    transactions_.back().chunks.push_back({remaining_, end});
    // NBYTES 0 ends at once. With AUTOEND this is a plain probe: address, acknowledge, STOP.
    if (remaining_ == 0) {
        chunk_done();
        return;
    }
    if (reading_) {
        phase_ = Phase::Data;
        schedule(9 * scl_period());
    } else if (!txe_) {
        phase_ = Phase::Data; // TXDR was loaded ahead
        schedule(9 * scl_period());
    } else {
        // No event is scheduled: the bus waits until the firmware writes TXDR.
        phase_ = Phase::WaitData;
        txis_ = true;
    }
}

void I2cModel::byte_done() {
    Transaction& t = transactions_.back();
    if (reading_) {
        rxdr_ = current_ ? current_->i2c_read() : 0xFF;
        rxne_ = true;
        t.bytes.push_back(rxdr_);
        --remaining_;
        if (remaining_ > 0) {
            // The next byte is not clocked in until RXDR has been read, so an unread byte is not
            // overwritten.
            phase_ = Phase::WaitData;
        } else {
            chunk_done();
        }
        return;
    }
    uint8_t byte = txdr_;
    txe_ = true;
    bool ack = current_ && current_->i2c_write(byte);
    // The refused byte stays out of the record, and the STOP follows without waiting for the
    // firmware.
    if (!ack) {
        t.nack = true;
        flags_ |= I2C_ISR_NACKF;
        stop();
        return;
    }
    t.bytes.push_back(byte);
    --remaining_;
    if (remaining_ > 0) {
        phase_ = Phase::WaitData;
        txis_ = true;
    } else {
        chunk_done();
    }
}

void I2cModel::chunk_done() {
    // A write of 300 bytes runs as 255 with RELOAD, which halts here at TCR, then 45 with AUTOEND,
    // which ends in stop().
    if (cr2() & I2C_CR2_RELOAD) {
        flags_ |= I2C_ISR_TCR;
        phase_ = Phase::WaitReload;
    } else if (cr2() & I2C_CR2_AUTOEND) {
        stop();
    } else {
        flags_ |= I2C_ISR_TC;
        phase_ = Phase::WaitEnd;
    }
}

void I2cModel::stop() {
    if (event_pending_)
        cancel(event_);
    event_pending_ = false;
    if (current_)
        current_->i2c_stop();
    current_ = nullptr;
    busy_ = false;
    phase_ = Phase::Idle;
    txis_ = false;
    flags_ &= ~(I2C_ISR_TC | I2C_ISR_TCR);
    flags_ |= I2C_ISR_STOPF;
    regs_.at(kCr2) &= ~(I2C_CR2_START | I2C_CR2_STOP);
}

// Null until install_i2c() has run.
I2cModel* i2c1_model() {
    return g_i2c1.get();
}

bool I2cRecordingDevice::i2c_start(bool read) {
    transfers.push_back({read, {}});
    return true;
}

bool I2cRecordingDevice::i2c_write(uint8_t byte) {
    if (transfers.empty())
        transfers.push_back({false, {}});
    // Stored bytes number from 0, so the count is the index of the byte now arriving: with nack_at
    // 2, two are kept and the third is refused.
    if (nack_at >= 0 && transfers.back().bytes.size() == size_t(nack_at))
        return false;
    transfers.back().bytes.push_back(byte);
    return true;
}

uint8_t I2cRecordingDevice::i2c_read() {
    uint8_t b = read_pos < read_data.size() ? read_data[read_pos++] : 0xFF;
    if (!transfers.empty())
        transfers.back().bytes.push_back(b);
    return b;
}

void I2cRecordingDevice::i2c_stop() {
    ++stops;
}

void install_i2c() {
    const board::Peripheral& p = board::peripheral("i2c1");
    g_i2c1 = std::make_unique<I2cModel>(
        p.base,
        p.irqs.line[0],
        p.irqs.line[1],
        p.name,
        p.gate.enr,
        p.gate.rstr,
        p.gate.mask(),
        I2cModel::Wiring{board::pin(p, "SCL"), board::pin(p, "SDA"), board::alt_fn(p, "SCL")});
}

} // namespace sim
