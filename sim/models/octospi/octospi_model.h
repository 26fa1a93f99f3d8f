// OCTOSPI1 in indirect write mode, data phase only (what the front matrix driver programs).
//
// Firmware face: CR (EN, ABORT, DMAEN, FTHRES, TEIE/TCIE/FTIE, FMODE), DCR1..4, DCR2.PRESCALER,
// SR (TEF, TCF, FTF, BUSY, FLEVEL), FCR, DLR, DR, CCR, TCR, IR, AR, ABR. A transfer starts when
// the first byte enters the 32-byte FIFO through DR and ends once DLR + 1 bytes have left on the
// wire: TCF set, BUSY clear. Bytes leave at the kernel clock over PRESCALER + 1, 8 / lines clocks a
// byte (CCR.DMODE lines), most significant bits first; with the FIFO empty the clock stops.
// With DMAEN the peripheral asks its GPDMA request line for data while the FIFO has FTHRES + 1
// free bytes and the transfer still expects some. ABORT drops the FIFO and the transfer, sets TCF
// and clears itself.
// Refused and counted: writes to CR (but ABORT), DCRx, DLR, CCR, TCR, IR, AR and ABR while BUSY;
// bytes written to a full FIFO (lost); data written in a mode other than indirect write or with
// the peripheral off. An instruction, address or alternate-byte phase, or a transfer without a
// kernel clock, ends the boot with a simulation error (not modelled).
// Wire: devices attach to receive each byte as it leaves (with the number of data lines) and the
// end of each transfer (the lines idle); only with IO0, IO1 and CLK in the board's alternate
// function (else counted as unrouted).
// Fault: octospi1.fault.stall_from=N: from the N-th transfer (from 1) on, the peripheral stops
// after the first byte: BUSY stays set and TCF never comes.
// Control face: transfers completed, bytes sent, refusals.
#pragma once

#include "models/common/wiring.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>
#include <sim/reg_table.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

class OctospiWire {
  public:
    virtual ~OctospiWire() = default;
    virtual void octospi_byte(uint8_t byte, unsigned lines) = 0;
    virtual void octospi_idle() = 0; // the transfer ended: the lines go idle (low)
};

class OctospiModel : public Device {
  public:
    OctospiModel();
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool read_is_pure(uint32_t offset) const override { return offset / 4 != kSr / 4; }

    // ---- control face ----
    void attach(OctospiWire* wire) { wires_.push_back(wire); }
    unsigned transfers_done() const { return transfers_done_; }
    unsigned transfers_started() const { return transfers_started_; }
    uint64_t bytes_sent() const { return bytes_sent_; }
    unsigned refused_writes() const { return refused_; }
    unsigned lost_bytes() const { return lost_bytes_; }
    unsigned unrouted() const { return unrouted_; }
    uint32_t clock_hz() const; // the data clock (0 without a kernel clock)
    bool busy() const { return active_; }

  private:
    static constexpr uint32_t kCr = 0x000, kDcr1 = 0x008, kDcr2 = 0x00C, kDcr3 = 0x010,
                              kDcr4 = 0x014, kSr = 0x020, kFcr = 0x024, kDlr = 0x040, kAr = 0x048,
                              kDr = 0x050, kCcr = 0x100, kTcr = 0x108, kIr = 0x110, kAbr = 0x120,
                              kLptr = 0x130;
    static constexpr unsigned kFifo = 32;
    std::vector<RegDecl> registers();
    void reset();
    void data_written(uint32_t value, unsigned size);
    void shift();
    void shifted(uint64_t generation, std::vector<uint8_t> bytes);
    void complete();
    void abort();
    void request_dma();
    void update_irq();
    uint32_t sr() const;
    unsigned lines() const;
    bool fifo_threshold() const;

    rcc::BusGate gate_;
    RegisterTable regs_;
    const board::Peripheral& wiring_;
    std::deque<uint8_t> fifo_;
    bool active_ = false, shifting_ = false, stalled_ = false;
    uint32_t flags_ = 0;     // TEF TCF
    uint64_t accepted_ = 0;  // bytes of this transfer taken into the FIFO
    uint64_t remaining_ = 0; // bytes of this transfer still to leave
    uint64_t generation_ = 0;
    std::vector<OctospiWire*> wires_;
    unsigned transfers_done_ = 0, transfers_started_ = 0, refused_ = 0, lost_bytes_ = 0,
             unrouted_ = 0;
    uint64_t bytes_sent_ = 0;
    uint64_t stall_from_ = 0;
};

OctospiModel* octospi1_model();

} // namespace sim
