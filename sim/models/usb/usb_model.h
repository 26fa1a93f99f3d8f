// USB OTG_HS core model: the global and device registers as storage, GRSTCTL with the AHB idle
// bit and the core soft reset (CSRST self-clears after a short time and returns the core's
// registers to their reset values), PCGCCTL. The PHY control lives in SYSCFG and the power
// switches in PWR (their own models). The device never connects to a host here.
// Faults: "usb.ahb_busy" = "always" (AHB never idle), "after_reset" (not idle once the reset
// ended); "usb.reset_stuck=1" (CSRST never clears).
// Control face: the number of core resets and the registers' current values.
#pragma once

#include "board/schematic.h"

#include <sim/core.h>

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class UsbOtgModel : public Device {
  public:
    static constexpr Time kResetTime = 3 * kUs;

    explicit UsbOtgModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    unsigned core_resets() const { return core_resets_; }
    uint32_t reg(uint32_t offset) const;

  private:
    void reset_registers();
    std::map<uint32_t, uint32_t> regs_;
    bool in_reset_ = false;
    bool reset_done_ = false;
    unsigned core_resets_ = 0;
    std::string ahb_busy_;
    bool reset_stuck_ = false;
};

UsbOtgModel* usb_otg_model();

} // namespace sim
