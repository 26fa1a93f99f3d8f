#include "vela_hal_clock.h"

#include <core/check.h>
#include <core/log.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>
#include <vela_hal_cpu.h>

#define TAG "VelaHalClock"

uint32_t SystemCoreClock = 4000000u;

namespace {

constexpr uint32_t kResetClockHz = 4000000u;
constexpr uint32_t kCoreClockHz = 160000000u;
constexpr uint32_t kHseHz = 16000000u;
constexpr uint32_t kHsi16Hz = 16000000u;

// PLL1: 16 MHz / M 1 x N 10 = 160 MHz, P and R divide by 1.
constexpr uint32_t kPll1M = 1, kPll1N = 10, kPll1P = 1, kPll1Q = 2, kPll1R = 1;
// The EPOD booster wants its clock (PLL1 input / MBOOST) between 4 and 16 MHz: 16 / 2.
constexpr uint32_t kPll1MBoostDiv2 = 1;

// Polls `ready` for at most timeout_us, measured on the cycle counter at the current core clock.
template <typename F> bool wait_for(F ready, uint32_t timeout_us) {
    const uint32_t start = vela_hal_cpu_get_cycle_count();
    const uint32_t cycles = timeout_us * (SystemCoreClock / 1000000u);
    while (!ready()) {
        if (vela_hal_cpu_get_cycle_count() - start >= cycles)
            return ready();
    }
    return true;
}

void systick_1khz(bool interrupt) {
    SysTick->CTRL = 0;
    SysTick->LOAD = SystemCoreClock / 1000u - 1u;
    SysTick->VAL = 0;
    SysTick->CTRL = static_cast<uint32_t>(
        SysTick_CTRL_CLKSOURCE_Msk | (interrupt ? SysTick_CTRL_TICKINT_Msk : 0u) |
        SysTick_CTRL_ENABLE_Msk);
}

uint32_t field(uint32_t value, uint32_t mask, uint32_t pos) {
    return (value & mask) >> pos;
}

// A previous image (or a loader) may have left the system on PLL1, which then cannot stop and
// be reconfigured: move the system to HSI16 first. Until then the core runs faster than the
// reset clock assumed at early start, so the waits count with the fastest clock this part runs.
void leave_pll1() {
    if (field(RCC->CFGR1, RCC_CFGR1_SWS, RCC_CFGR1_SWS_Pos) != RCC_SYSCLKSOURCE_PLLCLK)
        return;
    SystemCoreClock = kCoreClockHz;
    RCC->CR |= RCC_CR_HSION;
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_HSIRDY) != 0; }, 1000));
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (RCC_SYSCLKSOURCE_HSI << RCC_CFGR1_SW_Pos);
    vela_check(wait_for(
        [] { return field(RCC->CFGR1, RCC_CFGR1_SWS, RCC_CFGR1_SWS_Pos) == RCC_SYSCLKSOURCE_HSI; },
        1000));
    SystemCoreClock = kHsi16Hz;
}

} // namespace

void vela_hal_clock_init_early(void) {
    SystemCoreClock = kResetClockHz;
    systick_1khz(true);
}

void vela_hal_clock_init(void) {
    // No ticks while the clock changes under the SysTick.
    SysTick->CTRL &= ~static_cast<uint32_t>(SysTick_CTRL_TICKINT_Msk);
    leave_pll1();

    vela_hal_bus_enable(VelaHalBusPWR); // PWR registers are not reachable without their clock
    vela_hal_bus_enable(VelaHalBusSYSCFG);
    PWR->SVMCR |= PWR_SVMCR_IO2SV;

    // Wait states first: the flash must keep up before the clock rises.
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | (FLASH_LATENCY_4 << FLASH_ACR_LATENCY_Pos);
    vela_check(((FLASH->ACR & FLASH_ACR_LATENCY) >> FLASH_ACR_LATENCY_Pos) == FLASH_LATENCY_4);

    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS) | PWR_REGULATOR_VOLTAGE_SCALE1;
    vela_check(wait_for([] { return (PWR->VOSR & PWR_VOSR_VOSRDY) != 0; }, 10000));

    RCC->CR |= RCC_CR_HSEON;
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_HSERDY) != 0; }, 100000));

    // LSE in the backup domain: it may still run from before the reset.
    PWR->DBPR |= PWR_DBPR_DBP;
    if (!(RCC->BDCR & RCC_BDCR_LSERDY)) {
        RCC->BDCR &= ~RCC_BDCR_LSEDRV; // lowest drive
        RCC->BDCR |= RCC_BDCR_LSEON;
        vela_check(wait_for([] { return (RCC->BDCR & RCC_BDCR_LSERDY) != 0; }, 2000000));
    }
    if (!(RCC->BDCR & RCC_BDCR_LSESYSRDY)) {
        RCC->BDCR |= RCC_BDCR_LSESYSEN;
        vela_check(wait_for([] { return (RCC->BDCR & RCC_BDCR_LSESYSRDY) != 0; }, 10000));
    }

    // PLL1 from HSE, configured while off.
    RCC->CR &= ~RCC_CR_PLL1ON;
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_PLL1RDY) == 0; }, 1000));
    RCC->PLL1CFGR = (RCC_PLLSOURCE_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) |
                    (RCC_PLLVCIRANGE_1 << RCC_PLL1CFGR_PLL1RGE_Pos) |
                    ((kPll1M - 1) << RCC_PLL1CFGR_PLL1M_Pos) |
                    (kPll1MBoostDiv2 << RCC_PLL1CFGR_PLL1MBOOST_Pos) | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR =
        ((kPll1N - 1) << RCC_PLL1DIVR_PLL1N_Pos) | ((kPll1P - 1) << RCC_PLL1DIVR_PLL1P_Pos) |
        ((kPll1Q - 1) << RCC_PLL1DIVR_PLL1Q_Pos) | ((kPll1R - 1) << RCC_PLL1DIVR_PLL1R_Pos);
    // Above 55 MHz in range 1 the EPOD booster must run.
    PWR->VOSR |= PWR_VOSR_BOOSTEN;
    vela_check(wait_for([] { return (PWR->VOSR & PWR_VOSR_BOOSTRDY) != 0; }, 10000));
    RCC->CR |= RCC_CR_PLL1ON;
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_PLL1RDY) != 0; }, 10000));

    // Switch with the AHB halved, let the bus settle, then full speed everywhere.
    RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_HPRE) | (0x8u << RCC_CFGR2_HPRE_Pos);
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (RCC_SYSCLKSOURCE_PLLCLK << RCC_CFGR1_SW_Pos);
    vela_check(wait_for(
        [] {
            return field(RCC->CFGR1, RCC_CFGR1_SWS, RCC_CFGR1_SWS_Pos) == RCC_SYSCLKSOURCE_PLLCLK;
        },
        10000));
    SystemCoreClock = kCoreClockHz / 2u;
    for (uint32_t i = 0; i < 80u; ++i) {
        __NOP();
    }
    RCC->CFGR2 &= ~(RCC_CFGR2_HPRE | RCC_CFGR2_PPRE1 | RCC_CFGR2_PPRE2);
    RCC->CFGR3 &= ~RCC_CFGR3_PPRE3;
    SystemCoreClock = kCoreClockHz;

    systick_1khz(true);

    RCC->CR |= RCC_CR_HSION;
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_HSIRDY) != 0; }, 1000));
    RCC->CR |= RCC_CR_MSIKON; // in the range it is configured for
    vela_check(wait_for([] { return (RCC->CR & RCC_CR_MSIKRDY) != 0; }, 1000));

    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
}

uint32_t vela_hal_clock_get_freq(VelaHalClockHW hw) {
    switch (hw) {
    case VelaHalClockHwSdMmc12:
        vela_check(RCC->CCIPR2 & RCC_CCIPR2_SDMMCSEL); // PLL1 P
        break;
    case VelaHalClockHwSAI1:
        vela_check(
            field(RCC->CCIPR2, RCC_CCIPR2_SAI1SEL, RCC_CCIPR2_SAI1SEL_Pos) == 0x2u); // PLL1 P
        break;
    default:
        vela_crash("Unknown hardware");
    }
    const uint32_t cfgr = RCC->PLL1CFGR;
    const uint32_t divr = RCC->PLL1DIVR;
    vela_check(field(cfgr, RCC_PLL1CFGR_PLL1SRC, RCC_PLL1CFGR_PLL1SRC_Pos) == RCC_PLLSOURCE_HSE);
    vela_check(field(cfgr, RCC_PLL1CFGR_PLL1M, RCC_PLL1CFGR_PLL1M_Pos) == kPll1M - 1);
    vela_check(field(divr, RCC_PLL1DIVR_PLL1N, RCC_PLL1DIVR_PLL1N_Pos) == kPll1N - 1);
    vela_check(field(divr, RCC_PLL1DIVR_PLL1P, RCC_PLL1DIVR_PLL1P_Pos) == kPll1P - 1);
    return kHseHz * kPll1N / kPll1M / kPll1P;
}
