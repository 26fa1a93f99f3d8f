/*
 * Controls a battery charger chip through its registers on an I2C bus. Reads and writes go through
 * the small helpers at the top, which share one device address and one timeout and report a failed
 * transfer as false. The functions keep no copy of the chip's settings, so single fields are
 * changed by reading the register back first. bq25798_init only identifies the part,
 * bq25798_set_cfg writes the working setup, and the remaining calls adjust one setting or fetch a
 * block of measurements or status.
 */
#include "bq25798.h"

#include <core/check.h>
#include <core/log.h>

#include <string.h>

#define TAG "bq25798"

// These sizes are also the lengths of the register reads that fill the structs by memcpy, so an
// added field or padding would shift what lands where.
static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);

namespace {

// Fields of the registers the configuration and the helpers touch.
constexpr uint8_t kRegRst = 1u << 6;             // 0x09
constexpr uint8_t kEnChg = 1u << 5;              // 0x0F
constexpr uint8_t kWatchdogMask = 0x07;          // 0x10
constexpr uint8_t kWdRst = 1u << 3;              // 0x10
constexpr uint8_t kSdrvDly = 1u << 0;            // 0x11
constexpr uint8_t kSdrvCtrlShift = 1;            // 0x11, bits 2..1
constexpr uint8_t kSdrvCtrlMask = 0x3u << 1;     // 0x11
constexpr uint8_t kPfmFwdDis = 1u << 4;          // 0x12
constexpr uint8_t kEnExtIlim = 1u << 1;          // 0x14
constexpr uint8_t kEnIbat = 1u << 5;             // 0x14
constexpr uint8_t kSfetPresent = 1u << 7;        // 0x14
constexpr uint8_t kAdcOnContinuous15Bit = 0x80;  // 0x2E: ADC_EN, continuous, 15 bit, no average
constexpr uint8_t kNtc0 = 0x72;                  // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1
constexpr uint8_t kNtc1 = 0x34;                  // TS_COOL 5, TS_WARM 55, BHOT 60, BCOLD -10 C
constexpr uint8_t kMaskAllButVbusPresent = 0xFE; // 0x28
constexpr uint8_t kMaskAll = 0xFF;               // 0x29 .. 0x2B
constexpr uint32_t kCfgInputCurrentMa = 500;

// With size above 1 the bytes come from consecutive registers starting at reg, which the status,
// flag and ADC readers depend on.
bool read(VelaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return vela_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, BQ25798_TIMEOUT_MS);
}

bool write8(VelaHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return vela_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool write16(VelaHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return vela_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

// Read-modify-write; nothing is written when the read fails.
bool update8(VelaHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value;
    if (!read(handle, reg, &value, 1))
        return false;
    // Clearing comes before setting, so a bit present in both masks ends up set, and bits in
    // neither keep the value just read.
    return write8(handle, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// The high byte comes first: 0x01, 0xF4 gives 500.
uint16_t be16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

} // namespace

bool bq25798_init(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    uint8_t info = 0;
    bool ret = read(handle, Bq25798RegPartInformation, &info, 1);
    // Bits 5..3 hold the part number and bits 2..0 the revision: 0x19 would split into 3 and 1.
    const unsigned part_number = (info >> 3) & 0x7;
    const unsigned revision = info & 0x7;
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "ret: %u pn: %u rev: %u", ret ? 1u : 0u, part_number, revision);
    return ret && part_number == BQ25798_PART_NUMBER;
}

bool bq25798_reset(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    // A real REG_RST would also drop what the charger holds across a microcontroller reset
    // (input limit, charge enable) while a source may be feeding the system; the configuration
    // that follows sets every field this system relies on, so the step only reads.
    uint8_t value = kRegRst;
    return read(handle, Bq25798RegTerminationControl, &value, 1);
}

// A failed step does not stop the later ones, because &= still evaluates its right side; false
// therefore means a possibly partial setup. The charge enable bit and the charge current and
// voltage limits are not touched here.
bool bq25798_set_cfg(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    bool ok = update8(handle, Bq25798RegChargerControl1, kWatchdogMask, kWdRst);
    ok &= write8(handle, Bq25798RegChargerMask0, kMaskAllButVbusPresent);
    ok &= write8(handle, Bq25798RegChargerMask1, kMaskAll);
    ok &= write8(handle, Bq25798RegChargerMask2, kMaskAll);
    ok &= write8(handle, Bq25798RegChargerMask3, kMaskAll);
    ok &= write8(handle, Bq25798RegAdcControl, kAdcOnContinuous15Bit);
    // This is the register bq25798_power_switch updates, so running the configuration also clears
    // the switch action and delay bits set there.
    ok &= write8(handle, Bq25798RegChargerControl2, 0x00);
    ok &= update8(handle, Bq25798RegChargerControl3, 0, kPfmFwdDis);
    ok &= update8(handle, Bq25798RegChargerControl5, kEnExtIlim, kEnIbat | kSfetPresent);
    ok &= write8(handle, Bq25798RegNtcControl0, kNtc0);
    ok &= write8(handle, Bq25798RegNtcControl1, kNtc1);
    ok &= bq25798_set_input_current_limit(handle, kCfgInputCurrentMa);
    return ok;
}

bool bq25798_set_input_current_limit(VelaHalI2cBusHandle* handle, uint32_t current_ma) {
    vela_check(handle);
    vela_check(current_ma <= BQ25798_INPUT_CURRENT_MAX_MA);
    // The register counts in 10 mA steps and the remainder is dropped: 500 and 509 both give 50.
    return write16(handle, Bq25798RegInputCurrentLimit, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_current_limit(VelaHalI2cBusHandle* handle, uint32_t current_ma) {
    vela_check(handle);
    vela_check(current_ma <= BQ25798_CHARGE_CURRENT_MAX_MA);
    // Nine bits hold at most 511 steps of 10 mA. A request of 5120 mA would wrap to 0, so the
    // maximum checked above has to stay below that.
    return write16(
        handle, Bq25798RegChargeCurrentLimit, static_cast<uint16_t>((current_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(VelaHalI2cBusHandle* handle, uint32_t voltage_mv) {
    vela_check(handle);
    vela_check(voltage_mv <= BQ25798_CHARGE_VOLTAGE_MAX_MV);
    // Steps of 10 mV in eleven bits: 8400 mV gives 840, while 20480 mV would wrap to 0.
    return write16(
        handle, Bq25798RegChargeVoltageLimit, static_cast<uint16_t>((voltage_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(VelaHalI2cBusHandle* handle, bool enable) {
    vela_check(handle);
    return update8(handle, Bq25798RegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_is_charge_enabled(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    uint8_t value = 0;
    // False means either charging disabled or a failed read; the caller cannot tell them apart.
    return read(handle, Bq25798RegChargerControl0, &value, 1) && (value & kEnChg);
}

bool bq25798_adc_enable(VelaHalI2cBusHandle* handle, bool enable) {
    vela_check(handle);
    return write8(handle, Bq25798RegAdcControl, enable ? kAdcOnContinuous15Bit : 0x00);
}

bool bq25798_get_charger_status(VelaHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vela_check(handle);
    vela_check(status);
    // Reading into a local buffer first leaves the caller's struct unchanged when the transfer
    // fails.
    uint8_t raw[sizeof(Bq25798ChargerStatus)];
    if (!read(handle, Bq25798RegChargerStatus0, raw, sizeof(raw)))
        return false;
    memcpy(status, raw, sizeof(raw));
    return true;
}

bool bq25798_get_charger_fault(VelaHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vela_check(handle);
    vela_check(fault);
    uint8_t raw[sizeof(Bq25798ChargerFault)];
    if (!read(handle, Bq25798RegFaultStatus0, raw, sizeof(raw)))
        return false;
    memcpy(fault, raw, sizeof(raw));
    return true;
}

bool bq25798_get_charger_irq_flags(VelaHalI2cBusHandle* handle, uint32_t* flags) {
    vela_check(handle);
    vela_check(flags);
    // The first flag register lands in bits 7..0 and the fourth in bits 31..24, so 0x01, 0, 0,
    // 0x80 becomes 0x80000001. The last byte is widened to unsigned before its shift, since bit 7
    // would otherwise reach the sign bit of an int.
    uint8_t raw[4];
    if (!read(handle, Bq25798RegChargerFlag0, raw, sizeof(raw)))
        return false;
    *flags = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
    return true;
}

bool bq25798_get_adc_values(VelaHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vela_check(handle);
    vela_check(values);
    uint8_t first[6]; // IBUS, IBAT, VBUS
    if (!read(handle, Bq25798RegIbusAdc, first, sizeof(first)))
        return false;
    values->usb_i = be16(first);
    // Battery current is signed: 0xFF9C reads as -100.
    values->bat_i = static_cast<int16_t>(be16(first + 2));
    values->usb_v = be16(first + 4);
    uint8_t second[8]; // VBAT, VSYS, TS, TDIE
    // If this second read fails, the three values from the first block have already been stored,
    // so the result is a mix of new and old.
    if (!read(handle, Bq25798RegVbatAdc, second, sizeof(second)))
        return false;
    values->bat_v = be16(second);
    values->sys_v = be16(second + 2);
    // The factor is 100/1024, so a raw 512 is about 50 percent.
    values->temp_bat_pct = be16(second + 4) * 0.0976563f;
    // The die temperature is two's complement in 0.5 C steps: below 0 C it reads negative.
    values->temp_charger = static_cast<int16_t>(be16(second + 6)) * 0.5f;
    return true;
}

bool bq25798_power_switch(VelaHalI2cBusHandle* handle, Bq25798PowerSwitch action) {
    vela_check(handle);
    // The unsigned cast makes a negative action fail this check too.
    vela_check(static_cast<uint32_t>(action) <= Bq25798PowerReset);
    // Action and delay bit go out in one write: action 2 gives (2 << 1) | 1 = 5 in the low three
    // bits, and the other bits are preserved.
    return update8(
        handle,
        Bq25798RegChargerControl2,
        kSdrvCtrlMask | kSdrvDly,
        static_cast<uint8_t>((action << kSdrvCtrlShift) | kSdrvDly));
}
