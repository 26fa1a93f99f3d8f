// Power-on values from the datasheet's register map (1 cell on PROG, 1.5 MHz): VSYSMIN 3.5 V,
// VREG 4.2 V, ICHG 1 A, VINDPM 3.6 V, IINDPM 3 A, IPRECHG 120 mA with VBAT_LOWV 71.4 %, ITERM
// 200 mA, VRECHG 200 mV, VOTG 5 V, IOTG 3.04 A, timers on (12 h), EN_CHG, EN_TERM and
// EN_AUTO_IBATDIS on, watchdog 40 s, D+/D- detection on, IBUS OCP on, EN_IINDPM and
// EN_EXTILIM on, TREG 120 C, JEITA as the datasheet ships it, ADC off at 12-bit resolution,
// part number 3 revision 1.
#include "devices/charger/bq25798_registers.h"

#include <array>

namespace sim::charger {
namespace {

constexpr RegInfo ctl(uint8_t reset, uint8_t writable) {
    return RegInfo{reset, writable, RegKind::Control};
}
constexpr RegInfo kStatusReg{0x00, 0x00, RegKind::Status};
constexpr RegInfo kFlagReg{0x00, 0x00, RegKind::Flag};
constexpr RegInfo kAdcReg{0x00, 0x00, RegKind::Adc};

// clang-format off
constexpr std::array<RegInfo, kRegisterCount> kMap = {
    ctl(0x04, 0x3F),              // 00 minimal system voltage
    ctl(0x01, 0x07), ctl(0xA4, 0xFF), // 01 charge voltage limit
    ctl(0x00, 0x01), ctl(0x64, 0xFF), // 03 charge current limit
    ctl(0x24, 0xFF),              // 05 input voltage limit
    ctl(0x01, 0x01), ctl(0x2C, 0xFF), // 06 input current limit
    ctl(0xC3, 0xFF),              // 08 precharge control
    ctl(0x05, 0x7F),              // 09 termination control (REG_RST self-clears)
    ctl(0x23, 0xFF),              // 0A re-charge control
    ctl(0x00, 0x07), ctl(0xDC, 0xFF), // 0B VOTG regulation
    ctl(0x4C, 0xFF),              // 0D IOTG regulation
    ctl(0x3D, 0xFF),              // 0E timer control
    ctl(0xA2, 0xFE),              // 0F charger control 0
    ctl(0x05, 0x3F),              // 10 charger control 1 (WD_RST self-clears)
    ctl(0x40, 0xFF),              // 11 charger control 2 (FORCE_INDET self-clears)
    ctl(0x00, 0xFF),              // 12 charger control 3
    ctl(0x01, 0xFF),              // 13 charger control 4
    ctl(0x16, 0xBF),              // 14 charger control 5
    ctl(0xAA, 0xFF),              // 15 MPPT control
    ctl(0xC0, 0xFE),              // 16 temperature control
    ctl(0x7A, 0xFE),              // 17 NTC control 0
    ctl(0x54, 0xFF),              // 18 NTC control 1
    kStatusReg, kStatusReg,       // 19 ICO current limit
    kStatusReg, kStatusReg, kStatusReg, kStatusReg, kStatusReg, // 1B..1F charger status 0..4
    kStatusReg, kStatusReg,       // 20..21 fault status 0..1
    kFlagReg, kFlagReg, kFlagReg, kFlagReg, // 22..25 charger flag 0..3
    kFlagReg, kFlagReg,           // 26..27 fault flag 0..1
    ctl(0x00, 0xFF), ctl(0x00, 0xD7), ctl(0x00, 0x7F), ctl(0x00, 0x1F), // 28..2B charger masks
    ctl(0x00, 0xFF), ctl(0x00, 0xF4), // 2C..2D fault masks
    ctl(0x30, 0xFC),              // 2E ADC control (ADC_EN clears itself after a one-shot)
    ctl(0x00, 0xFE), ctl(0x00, 0xF0), // 2F..30 ADC function disable
    kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, // 31..38
    kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, // 39..40
    kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, kAdcReg, // 41..46
    ctl(0x00, 0xFC),              // 47 DPDM driver
    RegInfo{0x19, 0x00, RegKind::Status}, // 48 part information
};
// clang-format on

} // namespace

const RegInfo& reg_info(uint8_t address) {
    return kMap.at(address);
}

} // namespace sim::charger
