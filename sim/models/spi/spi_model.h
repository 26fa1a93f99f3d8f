// SPI controller model (SPI1, SPI2; master mode).
//
// Firmware face: CR1 (SPE, CSTART), CFG1/CFG2 (accepted only while SPE is clear, like the
// peripheral; refused writes are counted), a 16-byte transmit FIFO (TXP while there is room),
// bytes shifting out at kernel clock / MBR prescaler, TXC when everything has left, EOT after
// TSIZE data (TSIZE 0: endless), a receive FIFO in full duplex with OVR when it overflows.
// Devices attach with a chip-select function (the board passes the GPIO model's pin level); a
// byte reaches every device whose chip select is active when the byte completes.
// Control face: every byte that left with its time and whether any device was selected.
// The controller follows its RCC gate (clock off: reads 0, writes ignored and counted) and its
// reset bit (back to reset values).
// Clocking and wiring: SCK is the kernel clock RCC CCIPR1 selects (SPI1SEL, SPI2SEL) divided by
// the MBR prescaler; a word to shift without a kernel clock ends the boot with a simulation error.
// A word clocked into a selected device faster than the device declares it accepts ends the boot
// with a simulation error naming both rates. SPI1's SCK (PA5) and MOSI (PA7) reach the devices only
// in alternate function 5; otherwise a word leaves the controller but no device sees it (counted,
// unrouted()). SPI2 drives the front matrix's row shift registers (SCK PE1, MOSI PE2, AF5).
#pragma once

#include "models/common/wiring.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>
#include <sim/deferred.h>
#include <sim/reg_table.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

namespace front_panel {
class ScanBatch;
}

class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    // One frame clocked while selected: `mosi` from the controller, the result goes back on MISO.
    virtual uint16_t spi_transfer(uint16_t mosi, unsigned bits) = 0;
    // Highest SCK frequency the device accepts (its datasheet); 0: not declared.
    virtual uint32_t max_clock_hz() const { return 0; }
};

class SpiModel : public Device {
  public:
    struct WireWord {
        Time time;
        uint16_t data;
        unsigned bits;
        bool selected; // some device's chip select was active
    };
    struct Wiring {
        BoardPin sck, mosi;
        unsigned alt_fn;
        int tx_request = -1; // GPDMA request line of CFG1.TXDMAEN (-1: none on this board)
    };
    SpiModel(
        uint32_t base,
        int irqn,
        const char* name,
        uint32_t enr_offset,
        uint32_t rst_offset,
        uint32_t mask,
        bool spi1,
        Wiring wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    // reading RXDR pops the receive FIFO
    bool read_is_pure(uint32_t offset) const override { return regs_.read_is_pure(offset); }
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    void attach(SpiDevice* device, std::function<bool()> selected);
    const std::vector<WireWord>& sent() const { return deferred_catch_up(), sent_; }
    void clear_sent() { sent_.clear(); }
    unsigned refused_writes() const { return refused_writes_; }
    unsigned gated_accesses() const { return gate_.gated_accesses(); }
    bool enabled() const { return regs_.get(kCr1) & 1u; }
    uint32_t cfg1() const { return regs_.get(kCfg1); }
    uint32_t cfg2() const { return regs_.get(kCfg2); }
    Time word_time() const;
    uint32_t sck_hz() const; // 0 without a kernel clock
    unsigned unrouted() const { return unrouted_; }

  private:
    friend class front_panel::ScanBatch;
    static constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCfg1 = 0x08, kCfg2 = 0x0C, kIer = 0x10,
                              kSr = 0x14, kIfcr = 0x18, kTxdr = 0x20, kRxdr = 0x30, kCrcpoly = 0x40;
    std::vector<RegDecl> registers();
    uint32_t cr1_written(uint32_t value);
    void txdr_written(uint32_t value, unsigned size);
    uint32_t sr() const;
    void kick();
    void request_tx_dma();
    void shift_done();
    void update_irq();
    void reset();
    unsigned bits() const { return (cfg1() & 0x1F) + 1; }

    struct Attached {
        SpiDevice* device;
        std::function<bool()> selected;
    };
    int irqn_;
    rcc::BusGate gate_;
    RegisterTable regs_;
    uint32_t flags_ = 0; // EOT TXTF UDR OVR MODF
    std::deque<uint16_t> tx_fifo_, rx_fifo_;
    bool shifting_ = false;
    uint16_t shift_word_ = 0;
    unsigned count_ = 0; // words sent in this transfer
    std::vector<Attached> devices_;
    std::vector<WireWord> sent_;
    unsigned refused_writes_ = 0;
    std::string name_;
    bool spi1_;
    Wiring wiring_;
    unsigned unrouted_ = 0;
};

SpiModel* spi_model(unsigned index); // 1: SPI1, 2: SPI2

} // namespace sim
