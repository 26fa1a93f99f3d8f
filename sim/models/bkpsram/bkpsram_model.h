// Backup SRAM model: 2 KiB at 0x40036400 that survives resets, kept in the state folder as
// "bkpsram.bin" (zeros on a device that never ran).
// Firmware face: bus accesses only (no direct memory: every access passes the gates below).
// - Bus clock: with RCC AHB1ENR.BKPSRAMEN clear the memory gives no data, as a clock-gated AHB
//   slave on the part: reads give 0, writes are dropped. Such accesses are counted.
// - Backup-domain write protection: with PWR DBPR.DBP clear, writes are dropped (counted).
// - Retention: PWR BDCR1.BREN (writable only with DBP set, as the part has it) keeps the contents
//   in standby and on the backup battery. When a boot ends, the model records BREN in
//   "bkpsram_bren.bin". Setting "bkpsram.main_power_lost=1": this boot follows a loss of the
//   main supply (standby or battery only), so the contents are lost (zeros) unless the previous
//   boot left BREN set. Resets alone keep the contents whatever BREN says.
// - Setting "bkpsram.boot_mode=normal|update": the loader's request for this start, written into
//   the persistent record's boot mode byte (offset 12) at every power-on of a boot; a record
//   without its magic is first made a fresh one (magic 0xB00B0005, layout version 2, zeros).
// Control face: the bytes themselves, to prepare or inspect what survives a reset, and the counts
// of refused accesses.
#pragma once

#include "board/schematic.h"

#include <sim/core.h>

#include <cstdint>
#include <string>

namespace sim {

class BkpsramModel : public Device {
  public:
    static constexpr uint32_t kSize = 2048;

    explicit BkpsramModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    uint8_t* data() { return data_; }
    unsigned clock_off_accesses() const { return clock_off_accesses_; }
    unsigned protected_writes() const { return protected_writes_; }
    bool contents_lost() const { return lost_; } // at this power-on

  private:
    bool clocked();
    void apply_boot_mode(const std::string& mode);

    board::Gate gate_;
    uint8_t* data_;
    uint8_t* retained_; // BREN as the last boot left it
    unsigned clock_off_accesses_ = 0, protected_writes_ = 0;
    bool lost_ = false;
};

BkpsramModel* bkpsram_model();

} // namespace sim
