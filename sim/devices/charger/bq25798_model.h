// The BQ25798 battery charger at 7-bit address 0x6B on I2C1, its battery and the USB source on
// its input; its interrupt line is PC6 (open drain, the board pulls it up).
//
// Bus face: a write's first byte sets the register pointer, later bytes write from there on; a
// read goes on from the pointer; both move it up by one per byte (16-bit registers most
// significant byte first). A pointer byte above 0x48 (no register there) is refused with a NAK;
// past 0x48 inside one transfer reads give 0 and writes are dropped. Writes to read-only
// registers (status, fault, flags, ADC results, part information) are acknowledged and dropped,
// and counted. Flags (0x22..0x27) clear when read. An event that sets a flag whose mask bit is
// clear pulls the interrupt line low for 256 us. The ADC (0x2E) converts its enabled channels in
// turn (24, 12, 6 or 3 ms each by resolution); in continuous mode the results are those of the last
// finished round, a one-shot ends with ADC_EN cleared and ADC_DONE set. REG_RST (0x09 bit 6)
// returns every register to its power-on value. Without a ship FET declared (0x14 SFET_PRESENT,
// clear at power-on) the power-switch bits and EN_BATOC stay 0; without EN_IBAT (0x14 bit 5) the
// ADC reads no discharge current. The watchdog (0x10) expires when not reset in
// its period after the first access: WD_STAT and its flag. SDRV_CTRL (0x11) after 10 s, or at
// once with SDRV_DLY: shutdown and ship mode cut the system's supply (the boot ends, nothing
// runs any more) unless the adapter is powering it, when the bits return to idle; the system
// power reset cuts and restores it (the microcontroller resets).
// Charging (EN_CHG, no HIZ, power good, a battery, the thermistor between cold and hot, no
// fault): trickle below 2.2 V, pre-charge below VBAT_LOWV, then constant current ICHG until the
// cell's terminal voltage reaches VREG, then constant voltage until the current falls to ITERM
// (termination, with EN_TERM) and again below VREG - VRECHG. The input gives at most VBUS x
// min(IINDPM, the source's limit) at 90 % efficiency; the system load comes first, the battery
// makes up what is missing. JEITA lowers the current when cool or warm as 0x17 says.
// Not modelled: safety timers, ICO, MPPT, OTG, BC1.2 detection (VBUS_STAT reads 0xB, powered
// from VBUS, with power good), watchdog register resets, ADC averaging, the ACFETs (VAC1 is wired
// to VBUS, VAC2 to nothing).
// The battery and source move in device time: 1 s steps, caught up at every access, and while
// the adapter is in and the cell takes or gives current, a step event every second so that
// status changes come on time.
//
// Control face: the functions below, for tests, from a firmware flow or an event of the boot.
// Settings: battery.*, usb.*, charger.* (see --list-settings).
#pragma once

#include "devices/charger/battery_model.h"
#include "devices/charger/bq25798_registers.h"

#include <sim/core.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::charger {

constexpr uint8_t kAddress = 0x6B;

// The chip is on the bus (false with charger.absent=1).
bool present();

// ---- the source and the battery ----
void plug(uint32_t voltage_mv, uint32_t current_ma);
void unplug();
void set_load_ma(uint32_t ma);
void set_battery_present(bool present);
void set_battery_soc(double percent);
void set_battery_temperature(int32_t c);
const Battery& battery();
const UsbSource& usb();

// ---- faults: the fault status bits forced on (0x20 in the low byte, 0x21 in the high), 0 to
// clear; their flags follow as on the chip ----
void set_fault(uint16_t bits);

// ---- what the chip shows ----
// A register's value as a read would give it now, without clearing flags.
uint8_t peek(uint8_t address);
std::array<uint8_t, kRegisterCount> registers();
// Data bytes written to each address (dropped ones included), writes dropped (read-only or no
// register), transfers refused (NAK).
unsigned writes(uint8_t address);
unsigned dropped_writes();
unsigned naks();
// Start times of the interrupt pulses so far.
const std::vector<Time>& int_pulses();
// The current into the battery (mA, negative while discharging) and into VBUS.
double battery_current_ma();
double input_current_ma();

} // namespace sim::charger
