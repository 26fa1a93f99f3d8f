// SDMMC1 model with the card in the slot.
//
// Firmware face: the SDMMC register block. The command path sends a command (CPSMEN) only with
// the power on (PWRCTRL = 11) and the CPSM idle; its response arrives after 48 + response bits
// of card clock and sets CMDREND (CMDSENT without response), CTIMEOUT when the card does not
// answer, CCRCFAIL for responses without a valid CRC (R3). The data path runs with the internal
// DMA (IDMAEN, single buffer) in both directions, or through the 16-word FIFO for card-to-host
// register reads (hardware flow control stops the clock when the FIFO is full; without it the
// FIFO overruns). Block times follow the card clock, the bus width and DDR. A data path started
// by CMDTRANS or DTEN ends with DATAEND, DCRCFAIL, DTIMEOUT (DTIMER card clocks without data),
// RXOVERR, TXUNDERR, IDMATE, or DABORT when a command with CMDSTOP ends it. The interrupt line
// (SDMMC1_IRQn) follows STA & MASK.
// Refused, as on the peripheral (and counted): CLKCR while the CPSM or DPSM is active, DTIMER,
// DLEN and DCTRL while the DPSM is active, DDR with CLKDIV 0 or a 1-bit bus (the DDR bit drops), a
// command while the CPSM is active or the power is off, IDMA to a buffer that is not word-aligned
// (IDMATE). A command reaches the card only when CK, CMD and D0 (and D1..D3 on a 4-bit bus) are in
// their alternate function (12, on the board's pins: sim/board/schematic.cpp). The kernel clock is
// PLL1 P or the 48 MHz clock as CCIPR2.SDMMCSEL selects (kernel_clock_hz). Settings: sd.image=PATH
// (a card in the slot; none: the slot is empty), sd.kind=sdsc|sdhc|mmc| mmc-hc (default sdhc), and
// the card's fault keys (sd_card.h).
#pragma once

#include "board/schematic.h"
#include "models/rcc/rcc_model.h"
#include "devices/sd_card/sd_card.h"

#include <sim/core.h>

#include <cstdint>
#include <deque>
#include <memory>

namespace sim {

class SdmmcModel : public Device {
  public:
    explicit SdmmcModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    SdCard* card() { return card_.get(); }
    uint32_t kernel_clock_hz() const;
    uint32_t card_clock_hz() const; // 0 with the power off
    unsigned bus_width() const;
    bool ddr() const;
    unsigned refused_writes() const { return refused_; }
    uint32_t dma_base() const { return idmabase_; } // IDMABASER as last programmed
    unsigned pin_faults() const { return pin_faults_; }
    uint32_t sta() const { return status(); }
    uint64_t data_bytes() const { return data_bytes_; } // moved by the data path since power-on

  private:
    void reset_registers();
    uint32_t status() const;
    void update_irq();
    void send_command();
    void command_done(uint32_t cmd);
    void start_data();
    void next_block();
    void read_chunk();
    void end_data(uint32_t flags);
    Time clocks(uint64_t n) const;
    uint8_t* dma_target(uint32_t offset, size_t len);
    bool pins_ok() const;

    const board::Peripheral& wiring_;
    std::unique_ptr<SdCard> card_;
    rcc::BusGate gate_;
    uint32_t power_ = 0, clkcr_ = 0, arg_ = 0, cmd_ = 0, respcmd_ = 0, dtimer_ = 0, dlen_ = 0,
             dctrl_ = 0, dcount_ = 0, sta_ = 0, mask_ = 0, acktime_ = 0, idmactrl_ = 0,
             idmabsize_ = 0, idmabase_ = 0;
    uint32_t resp_[4]{};
    bool cpsm_ = false, dpsm_ = false, card_ready_ = false, busy_ = false;
    std::deque<uint32_t> fifo_;
    std::vector<uint8_t> block_;
    uint32_t done_ = 0;    // bytes of the current data transfer moved
    size_t block_pos_ = 0; // bytes of the current FIFO block handed to the FIFO
    EventId data_event_ = 0, timeout_event_ = 0;
    uint64_t generation_ = 0; // invalidates events of an ended transfer
    unsigned refused_ = 0, pin_faults_ = 0;
    uint64_t data_bytes_ = 0;
};

SdmmcModel* sdmmc1_model();

} // namespace sim
