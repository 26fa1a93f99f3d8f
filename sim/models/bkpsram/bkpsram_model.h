// Backup SRAM model: 2 KiB of plain memory at 0x40036400 that survives resets, kept in the state
// folder as "bkpsram.bin" (zeros on a device that never ran).
// Firmware face: word accesses over the bus and direct memory through vela_mem_ptr.
// Control face: the bytes themselves, to prepare or inspect what survives a reset.
#pragma once

#include <sim/core.h>

#include <cstdint>

namespace sim {

class BkpsramModel : public Device {
  public:
    static constexpr uint32_t kBase = 0x40036400;
    static constexpr uint32_t kSize = 2048;

    BkpsramModel();
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    uint8_t* memory(uint32_t offset) override;

    // ---- control face ----
    uint8_t* data() { return data_; }

  private:
    uint8_t* data_;
};

BkpsramModel* bkpsram_model();

} // namespace sim
