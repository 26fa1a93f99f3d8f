// Power control model.
//
// Firmware face: the PWR register block, reachable only while RCC AHB3ENR.PWREN is set (writes
// are ignored and reads give zero otherwise, as on the part). A new voltage scale (VOSR.VOS)
// is ready (VOSRDY, SVMSR.ACTVOS/ACTVOSRDY) 20 us after it is written. The EPOD booster
// (BOOSTEN) is ready 30 us later, but only in range 1 or 2 and with its clock (RCC PLL1 source /
// PLL1MBOOST) running. The USB booster (USBBOOSTEN) is
// ready 30 us later when USBPWREN is set, also only in range 1 or 2. Supply monitors report
// their supply present (VDDUSBRDY, VDDIO2RDY, VDDA1RDY, VDDA2RDY follow UVMEN, IO2VMEN, AVM1EN,
// AVM2EN). DBPR.DBP opens the backup domain to writes (RCC BDCR, PWR BDCR1, RTC, TAMP, backup
// SRAM): a BDCR1 write (BREN, MONEN) with DBP clear is ignored.
// Settings (faults, "1" to inject): pwr.vos_fail (VOSRDY never returns after a change),
// pwr.boost_fail (BOOSTRDY never set), pwr.usbboost_fail (USBBOOSTRDY never set).
#pragma once

#include <sim/boot.h>
#include <sim/core.h>

#include <cstdint>

namespace sim::pwr {

uint32_t reg(uint32_t offset); // register view (offsets as in PWR_TypeDef)
bool backup_access();          // DBPR.DBP
unsigned vos_range();          // active voltage range: 1 (fastest) to 4
bool booster_enabled();        // VOSR.BOOSTEN
bool booster_ready();          // VOSR.BOOSTRDY

} // namespace sim::pwr
