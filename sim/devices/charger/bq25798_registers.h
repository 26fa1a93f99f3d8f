// The BQ25798's register map as this model keeps it: one byte per address 0x00 to 0x48, with the
// datasheet's power-on values for a 1-cell setting of the PROG pin, the bits a write may change,
// and what kind of register it is. 16-bit registers take two addresses, most significant byte
// at the lower one.
//
// Contract: constant data; reg_info() of an address above kLastRegister is our own misuse
// (aborts through the caller's check).
#pragma once

#include <cstdint>

namespace sim::charger {

constexpr uint8_t kLastRegister = 0x48;
constexpr unsigned kRegisterCount = kLastRegister + 1;

enum class RegKind : uint8_t {
    Control, // read/write (reserved bits read 0 and ignore writes)
    Status,  // read-only, the chip's present state
    Flag,    // read-only, latched, cleared by the read
    Adc,     // read-only, the last conversion
};

struct RegInfo {
    uint8_t reset;
    uint8_t writable; // bits a write changes (Control only)
    RegKind kind;
};

const RegInfo& reg_info(uint8_t address);

// Register addresses the model acts on.
namespace reg {
constexpr uint8_t kMinSysVoltage = 0x00;
constexpr uint8_t kChargeVoltage = 0x01; // 16-bit, 10 mV
constexpr uint8_t kChargeCurrent = 0x03; // 16-bit, 10 mA
constexpr uint8_t kInputVoltage = 0x05;  // 100 mV
constexpr uint8_t kInputCurrent = 0x06;  // 16-bit, 10 mA
constexpr uint8_t kPrecharge = 0x08;
constexpr uint8_t kTermination = 0x09;
constexpr uint8_t kRecharge = 0x0A;
constexpr uint8_t kControl0 = 0x0F;
constexpr uint8_t kControl1 = 0x10;
constexpr uint8_t kControl2 = 0x11;
constexpr uint8_t kControl5 = 0x14;
constexpr uint8_t kNtc0 = 0x17;
constexpr uint8_t kNtc1 = 0x18;
constexpr uint8_t kStatus0 = 0x1B; // .. 0x1F
constexpr uint8_t kFault0 = 0x20;  // .. 0x21
constexpr uint8_t kFlag0 = 0x22;   // .. 0x25 charger flags, 0x26 .. 0x27 fault flags
constexpr uint8_t kFaultFlag0 = 0x26;
constexpr uint8_t kMask0 = 0x28; // .. 0x2D, in the order of the flags
constexpr uint8_t kAdcControl = 0x2E;
constexpr uint8_t kAdcDisable0 = 0x2F;
constexpr uint8_t kAdcDisable1 = 0x30;
constexpr uint8_t kIbusAdc = 0x31; // 16-bit results from here to 0x46
constexpr uint8_t kIbatAdc = 0x33;
constexpr uint8_t kVbusAdc = 0x35;
constexpr uint8_t kVac1Adc = 0x37;
constexpr uint8_t kVac2Adc = 0x39;
constexpr uint8_t kVbatAdc = 0x3B;
constexpr uint8_t kVsysAdc = 0x3D;
constexpr uint8_t kTsAdc = 0x3F;
constexpr uint8_t kTdieAdc = 0x41;
constexpr uint8_t kDplusAdc = 0x43;
constexpr uint8_t kDminusAdc = 0x45;
constexpr uint8_t kPartInfo = 0x48;
} // namespace reg

} // namespace sim::charger
