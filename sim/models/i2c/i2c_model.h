// I2C controller model (I2C1, master mode).
//
// Firmware face: CR1/CR2/ISR/ICR/TXDR/RXDR/TIMINGR. A START sends the address (7-bit or 10-bit
// mode as programmed) and the direction; bytes move one at a time, each taking 9 SCL periods of
// the TIMINGR clock; NBYTES counts a chunk, RELOAD stops at TCR for the next chunk (a new non-zero
// NBYTES continues), AUTOEND sends STOP after the last chunk, otherwise TC waits for the
// firmware's STOP or repeated START (TC is cleared by nothing else: a new NBYTES is ignored).
// A NACK (no device at the address, or a device refusing a byte) sets NACKF and a STOP follows
// automatically (STOPF). BUSY is set from START to STOP. Interrupts on I2C1_EV (55)/I2C1_ER (56).
// Devices attach by 7-bit address through I2cDevice. Control face: every transaction as the
// controller carried it out (address, direction, chunk sizes with their end, bytes, NACK).
// The controller follows its RCC gate: clock off, registers read 0 and ignore writes (counted);
// its reset bit returns it to reset values.
// Clocking and wiring: SCL follows TIMINGR and the kernel clock RCC CCIPR1.I2C1SEL selects
// (none running: the START ends the boot with a simulation error). A START above 1 MHz (Fast-mode
// Plus, the part's top) or above what the addressed device declares ends the boot with a simulation
// error naming the limit. SCL and SDA (the board's pins, PB8 and PB9 in alternate function 4, see
// sim/board/schematic.cpp) reach the bus only in their alternate function; otherwise
// no device sees the START and the address is not acknowledged (NACKF), as with a floating,
// pulled-up line.
#pragma once

#include "models/common/wiring.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>
#include <sim/reg_table.h>

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

// A device on the bus. All calls happen in model context at the time the bus event completes.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    // Address phase: return true to acknowledge. `read` is the direction bit.
    virtual bool i2c_start(bool read) = 0;
    // A byte written by the controller: return true to acknowledge.
    virtual bool i2c_write(uint8_t byte) = 0;
    // A byte read by the controller.
    virtual uint8_t i2c_read() = 0;
    // STOP condition (also after a NACK).
    virtual void i2c_stop() = 0;
    // Highest SCL frequency the device accepts (its datasheet's bus mode); 0: not declared.
    virtual uint32_t max_scl_hz() const { return 0; }
};

class I2cModel : public Device {
  public:
    enum class ChunkEnd { Reload, AutoEnd, Software };
    struct Chunk {
        unsigned nbytes;
        ChunkEnd end;
    };
    struct Transaction {
        uint16_t address = 0; // 7-bit address (or 10-bit in ADD10 mode)
        bool read = false;
        bool nack = false;
        bool restart = false; // began with a repeated START
        std::vector<Chunk> chunks;
        std::vector<uint8_t> bytes; // bytes that moved (acknowledged writes, or reads)
    };

    struct Wiring {
        BoardPin scl, sda;
        unsigned alt_fn;
    };
    I2cModel(
        uint32_t base,
        int ev_irqn,
        int er_irqn,
        const char* name,
        uint32_t enr_offset,
        uint32_t rst_offset,
        uint32_t rcc_mask,
        Wiring wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    bool read_is_pure(uint32_t offset) const override { return regs_.read_is_pure(offset); }
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    void attach(uint8_t address7, I2cDevice* device) { devices_[address7] = device; }
    void detach(uint8_t address7) { devices_.erase(address7); }
    const std::vector<Transaction>& transactions() const { return transactions_; }
    void clear_transactions() { transactions_.clear(); }
    // SCL period programmed by TIMINGR at the current kernel clock, and its frequency.
    Time scl_period() const;
    uint32_t scl_hz() const;
    bool busy() const { return busy_; }
    unsigned gated_accesses() const { return gate_.gated_accesses(); }

  private:
    enum class Phase { Idle, Address, Data, WaitData, WaitReload, WaitEnd };
    static constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kTimingr = 0x10;
    std::vector<RegDecl> registers();
    uint32_t cr1() const { return regs_.get(kCr1); }
    uint32_t cr2() const { return regs_.get(kCr2); }
    void let_go();
    void cr2_written(uint32_t value);
    uint32_t rxdr_read();
    void txdr_written(uint32_t value);
    uint32_t isr() const;
    void start();
    void begin_chunk();
    void byte_done();
    void chunk_done();
    void stop();
    void schedule(Time dt);
    void step();
    void update_irq();
    void reset();

    int ev_irqn_, er_irqn_;
    rcc::BusGate gate_;
    Wiring wiring_;
    RegisterTable regs_;
    uint32_t flags_ = 0; // NACKF STOPF TC TCR BERR ARLO OVR
    bool busy_ = false;
    bool txe_ = true;   // TXDR empty
    bool txis_ = false; // TXDR needs data
    bool rxne_ = false;
    uint8_t txdr_ = 0, rxdr_ = 0;
    unsigned remaining_ = 0; // bytes left in the current chunk
    bool reading_ = false;
    Phase phase_ = Phase::Idle;
    I2cDevice* current_ = nullptr;
    EventId event_ = 0;
    bool event_pending_ = false;
    std::map<uint8_t, I2cDevice*> devices_;
    std::vector<Transaction> transactions_;
};

I2cModel* i2c1_model();

// A device for tests: acknowledges everything, records each transaction it took part in, and
// answers reads from a byte queue (0xFF when empty).
class I2cRecordingDevice : public I2cDevice {
  public:
    struct Transfer {
        bool read;
        std::vector<uint8_t> bytes;
    };
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

    std::vector<Transfer> transfers;
    std::vector<uint8_t> read_data;
    size_t read_pos = 0;
    unsigned stops = 0;
    // Refuse the written byte with this index in a transfer (counted from 0), or never (-1).
    int nack_at = -1;
    uint32_t max_scl_hz() const override { return max_scl; }
    uint32_t max_scl = 0; // declared limit (0: none)
};

} // namespace sim
