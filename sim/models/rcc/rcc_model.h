// Reset and clock control model.
//
// Firmware face: the RCC register block. Oscillators report ready a modelled time after they are
// switched on (HSI16 4 us, MSIS/MSIK 5 us, HSI48 5 us, HSE 2 ms, LSI 100 us, LSE 100 ms), PLL1..3
// lock 50 us after PLLxON when their source is ready, SWS follows SW once the selected source is
// ready, the core clock (HCLK) follows SWS and HPRE and is handed to sim::set_cpu_hz. Bus enable,
// sleep enable and reset registers keep only the bits of existing peripherals. BDCR belongs to
// the backup domain: it is writable only with PWR DBPR.DBP set and is kept in the state folder
// ("rcc_bdcr.bin"), so a running LSE stays ready across resets.
// Control face: clock figures, bus gates and reset hooks for other models, raw register view.
// Settings (faults, "1" to inject): rcc.hse_fail, rcc.lse_fail, rcc.hsi_fail, rcc.msik_fail,
// rcc.hsi48_fail, rcc.lsi_fail (the oscillator never becomes ready), rcc.pll_fail (PLL1 never
// locks), rcc.sws_fail (SWS never follows a change of SW).
// Entry state: rcc.entry_pll1=1 starts with the tree a previous image left at 160 MHz (HSE on,
// PLL1 locked at 16 MHz / 1 x 10, the system clock on PLL1), as after a jump or a loader.
// Clock failures at a device time (settings in whole milliseconds since power-on):
// rcc.hse_css_at=MS stops the HSE for good. With CSSON set and the HSE ready, its security system
// sets CIFR.CSSF and holds the NMI until CICR.CSSC, switches the HSE off and the system clock to
// MSIS (HSI16 with STOPWUCK), PLL1 off when it clocked the system from the HSE. Without it, a
// core clock from the HSE stops: the boot ends (Halt).
// rcc.lse_css_at=MS stops the LSE for good (LSERDY, LSESYSRDY drop); rcc.lse_css_alive=1 keeps it
// running. With LSECSSON set and the LSE ready, BDCR.LSECSSD is set and the tamper line (4) raised.
//
// Limits of the part (figures from the reference manual and datasheet, written here as literals so
// that a wrong constant in the register headers cannot agree with itself). A violation ends the
// boot with EndReason::Error and a message that names the limit:
// - HCLK against the flash wait states (ACR.LATENCY) and the active voltage range;
// - SYSCLK above 55 MHz without the EPOD booster ready;
// - the EPOD booster clock (PLL1 source / PLL1MBOOST) outside 4..16 MHz, or a reserved divider;
// - a PLL switched on with its divided input outside 4..16 MHz or its PLLxRGE range; a locked
//   PLL's VCO outside 128..544 MHz;
// - a switch of the system clock to above 80 MHz without the AHB prescaler dividing by 2.
// Kernel clocks: kernel_hz() gives each peripheral's kernel clock from its selection in
// CCIPR1/2 (0 when the selected oscillator does not run; no modelled peripheral selects in
// CCIPR3).
#pragma once

#include <sim/boot.h>
#include <sim/core.h>

#include <cstdint>
#include <functional>

namespace sim::rcc {

// Register view (offsets as in RCC_TypeDef).
uint32_t reg(uint32_t offset);

// Bus gates: true when every bit of mask is set in the enable register at enr_offset.
bool clock_on(uint32_t enr_offset, uint32_t mask);
// True while any bit of mask is set in the reset register at rstr_offset.
bool in_reset(uint32_t rstr_offset, uint32_t mask);
// fn runs whenever a bit of mask in the reset register goes from clear to set: the peripheral's
// registers return to their reset values.
void on_reset(uint32_t rstr_offset, uint32_t mask, std::function<void()> fn);
// fn runs on a backup-domain reset (BDCR.BDRST set).
void on_backup_domain_reset(std::function<void()> fn);

// A peripheral behind one enable bit and one reset bit (the same mask in both registers): the
// reset bit runs on_reset_fn, and open() tells whether a register access reaches the peripheral.
// One that does not (clock off: the part reads 0 and drops writes) is counted, so that a test can
// ask whether the driver ever touched the peripheral with its clock off.
class BusGate {
  public:
    BusGate(
        uint32_t enr_offset, uint32_t rstr_offset, uint32_t mask, std::function<void()> on_reset_fn)
        : enr_offset_(enr_offset), mask_(mask) {
        on_reset(rstr_offset, mask, std::move(on_reset_fn));
    }
    bool open() {
        if (clock_on(enr_offset_, mask_))
            return true;
        ++gated_accesses_;
        return false;
    }
    unsigned gated_accesses() const { return gated_accesses_; }
    bool clocked() const { return clock_on(enr_offset_, mask_); } // open() without counting

  private:
    uint32_t enr_offset_, mask_;
    unsigned gated_accesses_ = 0;
};

// Clock figures in Hz computed from the registers as they stand.
uint32_t sysclk_hz();
uint32_t hclk_hz();
uint32_t pclk1_hz();
uint32_t pclk2_hz();
uint32_t pclk3_hz();
uint32_t pll1_p_hz();
uint32_t pll1_q_hz();
uint32_t pll1_r_hz();
bool lse_ready();

// Peripherals with a kernel clock selection.
enum class Kernel {
    Usart1,
    Usart2,
    Usart3,
    Uart4,
    Uart5,
    Usart6,
    Spi1,
    Spi2,
    I2c1,
    Rng,
    Sai1,
    Sdmmc,
    Octospi1,
    Tim5, // timer kernel clocks: PCLK, or 2 x PCLK when the APB prescaler divides
    Tim8,
};
uint32_t kernel_hz(Kernel peripheral);
const char* kernel_name(Kernel peripheral);
// The EPOD booster's clock in Hz (0 while PLL1's source does not run).
uint32_t epod_clock_hz();
// Checks the limits above now (models whose registers feed them call it after a change).
void check_limits();

} // namespace sim::rcc
