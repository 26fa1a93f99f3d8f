/*
 * Runs the calendar on the RTC peripheral and converts between its BCD registers and DateTimeMs.
 * Early init selects the LSE clock, resetting the backup domain only when another source was
 * selected; the later init sets the prescalers and gives a clock without its marker a default
 * date. Reads wait for synchronised shadow registers, copy them in a critical section and convert
 * outside it. Writes lift the write protection, stop the calendar, load it, restart it and then
 * shift it by the milliseconds.
 */
#include "vela_hal_rtc.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include <vela_hal_cpu.h>

#include <stm32u5xx.h>

#define TAG "VelaHalRtc"

namespace {

// The LSE gives 32768 / ((127 + 1) x (255 + 1)) = 1 Hz for the calendar, and the sub-second
// counter takes 256 steps a second.
constexpr uint32_t kAsyncPrescaler = 127;
constexpr uint32_t kSyncPrescaler = 255;
constexpr uint32_t kSyncTimeoutUs = 1000000;
constexpr uint32_t kRtcSelLse = 1u << RCC_BDCR_RTCSEL_Pos;
// Same position as the enable bit.
constexpr uint32_t kRccApb3SmenrRtcApbSmen = RCC_APB3ENR_RTCAPBEN;

// A deadline on the cycle counter, as the toolbox's precise timer keeps it.
struct Deadline {
    uint32_t start;
    uint32_t cycles;
};

// The product has to fit in 32 bits: one second at 160 cycles per microsecond is 160,000,000
// cycles.
Deadline deadline_start(uint32_t timeout_us) {
    return Deadline{vela_hal_cpu_get_cycle_count(), timeout_us * vela_hal_cpu_get_cycles_per_us()};
}

// The unsigned difference stays right when the cycle counter wraps between start and now.
bool deadline_expired(const Deadline& d) {
    return vela_hal_cpu_get_cycle_count() - d.start >= d.cycles;
}

// Tens sit in the upper nibble: 0x59 gives 5 x 10 + 9 = 59.
uint32_t bcd_to_bin(uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}
// Valid for 0 to 99 only, since each digit gets one nibble: 59 gives 0x59.
uint32_t bin_to_bcd(uint32_t bin) {
    return ((bin / 10) << 4) | (bin % 10);
}

// The two keys must be written in this order to unlock the RTC registers.
void write_protection_off() {
    RTC->WPR = RTC_WRITE_PROTECTION_ENABLE_1;
    RTC->WPR = RTC_WRITE_PROTECTION_ENABLE_2;
}

void write_protection_on() {
    RTC->WPR = RTC_WRITE_PROTECTION_DISABLE;
}

// Stops the calendar; the time, date and prescaler registers accept new values only once INITF is
// set.
void enter_init_mode() {
    RTC->ICSR |= RTC_ICSR_INIT;
    while (!(RTC->ICSR & RTC_ICSR_INITF)) {
    }
}

// Restarts the calendar and waits until the shadow registers show the new values.
void exit_init_mode() {
    RTC->ICSR &= ~RTC_ICSR_INIT;
    while (!(RTC->ICSR & RTC_ICSR_RSF)) {
    }
}

} // namespace

extern "C" {

void vela_hal_rtc_init_early(void) {
    // With the LSE already selected the domain is not reset, so the time and the backup registers
    // survive this start.
    if ((RCC->BDCR & RCC_BDCR_RTCSEL) != kRtcSelLse) {
        bool pwr_was_off = !(RCC->AHB3ENR & RCC_AHB3ENR_PWREN);
        if (pwr_was_off)
            RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        PWR->DBPR |= PWR_DBPR_DBP;
        while (!(PWR->DBPR & PWR_DBPR_DBP)) {
        }

        // Clears the RTC and the backup registers: the clock gets the default date later.
        RCC->BDCR |= RCC_BDCR_BDRST;
        // The reset bit does not clear itself; the domain stays in reset until it is written back
        // to 0.
        RCC->BDCR &= ~uint32_t(RCC_BDCR_BDRST);

        RCC->BDCR &= ~uint32_t(RCC_BDCR_LSEDRV);
        RCC->BDCR |= RCC_BDCR_LSEON;
        while (!(RCC->BDCR & RCC_BDCR_LSERDY)) {
        }

        // The clock source can be chosen only once after a backup-domain reset, which is why the
        // reset comes first.
        RCC->BDCR = (RCC->BDCR & ~uint32_t(RCC_BDCR_RTCSEL)) | kRtcSelLse;
        RCC->BDCR |= RCC_BDCR_RTCEN;
        if (pwr_was_off)
            RCC->AHB3ENR &= ~uint32_t(RCC_AHB3ENR_PWREN);
    } else if (!(RCC->BDCR & RCC_BDCR_RTCEN)) {
        // BDCR lies in the backup domain: without write access the enable would be ignored.
        bool pwr_was_off = !(RCC->AHB3ENR & RCC_AHB3ENR_PWREN);
        if (pwr_was_off)
            RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        PWR->DBPR |= PWR_DBPR_DBP;
        while (!(PWR->DBPR & PWR_DBPR_DBP)) {
        }
        RCC->BDCR |= RCC_BDCR_RTCEN;
        if (pwr_was_off)
            RCC->AHB3ENR &= ~uint32_t(RCC_AHB3ENR_PWREN);
    }
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
    RCC->APB3SMENR |= kRccApb3SmenrRtcApbSmen;
}

void vela_hal_rtc_deinit_early(void) {}

void vela_hal_rtc_init(void) {
    // Keeps other threads and interrupts out while the write protection is off and the calendar is
    // stopped.
    VELA_CRITICAL_ENTER();
    write_protection_off();
    enter_init_mode();
    RTC->CR &= ~RTC_CR_FMT; // 24-hour
    // The manual asks for the two prescalers in two separate accesses, synchronous first.
    RTC->PRER = (RTC->PRER & ~RTC_PRER_PREDIV_S) | (kSyncPrescaler << RTC_PRER_PREDIV_S_Pos);
    RTC->PRER = (RTC->PRER & ~RTC_PRER_PREDIV_A) | (kAsyncPrescaler << RTC_PRER_PREDIV_A_Pos);
    exit_init_mode();
    write_protection_on();
    VELA_CRITICAL_EXIT();

    // Usable from non-secure, unprivileged code.
    TAMP->PRIVCFGR &= ~(TAMP_PRIVCFGR_BKPRWPRIV | TAMP_PRIVCFGR_BKPWPRIV);
    TAMP->SECCFGR &= ~(TAMP_SECCFGR_BKPRWSEC | TAMP_SECCFGR_BKPWSEC);
    RTC->PRIVCFGR &=
        ~(RTC_PRIVCFGR_ALRAPRIV | RTC_PRIVCFGR_ALRBPRIV | RTC_PRIVCFGR_WUTPRIV |
          RTC_PRIVCFGR_TSPRIV | RTC_PRIVCFGR_CALPRIV | RTC_PRIVCFGR_INITPRIV | RTC_PRIVCFGR_PRIV);

    // A backup-domain reset clears this register, so a missing marker means the calendar has to
    // start from the default date.
    if (TAMP->BKP0R != VELA_HAL_RTC_BKP0_MAGIC) {
        TAMP->BKP0R = VELA_HAL_RTC_BKP0_MAGIC;
        DateTimeMs datetime = {};
        datetime.dt.date = utz_date_init(2026, 1, 1);
        vela_hal_rtc_set_datetime(&datetime);
    }

    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
}

DateTimeMs vela_hal_rtc_get_datetime(void) {
    vela_check(!vela_kernel_is_irq_or_masked());

    uint32_t prer, ssr, tr, dr;
    while (true) {
        Deadline deadline = deadline_start(kSyncTimeoutUs);
        while (!(RTC->ICSR & RTC_ICSR_RSF)) {
            vela_thread_yield();
            if (deadline_expired(deadline))
                vela_crash("RTC sync timeout: RS flag not set in time");
        }

        VELA_CRITICAL_ENTER();
        // Another reader may have cleared RSF between the wait and the critical section; in that
        // case the wait starts over with a new deadline.
        if (!(RTC->ICSR & RTC_ICSR_RSF)) {
            VELA_CRITICAL_EXIT();
            continue;
        }
        prer = RTC->PRER & RTC_PRER_PREDIV_S;
        // The order matters: reading SSR freezes TR and DR until DR is read, so the three belong
        // to the same instant.
        ssr = RTC->SSR;
        tr = RTC->TR;
        dr = RTC->DR;
        // The next read waits for fresh shadow values. ICSR is write protected, RSF included.
        write_protection_off();
        RTC->ICSR &= ~RTC_ICSR_RSF;
        write_protection_on();
        VELA_CRITICAL_EXIT();
        break;
    }

    DateTimeMs result = {};
    DateTime& dt = result.dt;
    dt.time.second = static_cast<uint8_t>(bcd_to_bin(tr & (RTC_TR_ST | RTC_TR_SU)));
    dt.time.minute =
        static_cast<uint8_t>(bcd_to_bin((tr & (RTC_TR_MNT | RTC_TR_MNU)) >> RTC_TR_MNU_Pos));
    dt.time.hour =
        static_cast<uint8_t>(bcd_to_bin((tr & (RTC_TR_HT | RTC_TR_HU)) >> RTC_TR_HU_Pos));
    dt.date.year =
        static_cast<uint16_t>(2000 + bcd_to_bin((dr & (RTC_DR_YT | RTC_DR_YU)) >> RTC_DR_YU_Pos));
    dt.date.month =
        static_cast<uint8_t>(bcd_to_bin((dr & (RTC_DR_MT | RTC_DR_MU)) >> RTC_DR_MU_Pos));
    dt.date.dayofmonth = static_cast<uint8_t>(bcd_to_bin(dr & (RTC_DR_DT | RTC_DR_DU)));
    dt.date.dayofweek = static_cast<uint8_t>((dr & RTC_DR_WDU) >> RTC_DR_WDU_Pos);

    // Just after a shift the counter can stand above the prescaler: the registers are then one
    // second ahead.
    if (ssr > prer) {
        int64_t timestamp = datetime_datetime_to_timestamp(&dt) - 1;
        dt = datetime_timestamp_to_datetime(timestamp);
        // With prer 255, a count of 300 becomes 44, or 824 ms within the second before.
        ssr %= prer + 1;
    }
    // SSR counts down from prer: with prer 255, 127 gives 128 x 1000 / 256 = 500 ms, and 0 gives
    // 996 ms.
    result.millis = static_cast<uint16_t>((prer - ssr) * 1000 / (prer + 1));
    return result;
}

void vela_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    vela_check(!vela_kernel_is_irq_or_masked());
    vela_check(datetime != nullptr);
    const DateTime& dt = datetime->dt;

    VELA_CRITICAL_ENTER();
    write_protection_off();
    enter_init_mode();

    uint32_t tr =
        RTC->TR & ~(RTC_TR_HT | RTC_TR_HU | RTC_TR_MNT | RTC_TR_MNU | RTC_TR_ST | RTC_TR_SU);
    tr |= bin_to_bcd(dt.time.hour) << RTC_TR_HU_Pos;
    tr |= bin_to_bcd(dt.time.minute) << RTC_TR_MNU_Pos;
    tr |= bin_to_bcd(dt.time.second) << RTC_TR_SU_Pos;
    RTC->TR = tr;

    // Clears the date fields and keeps the bits outside them.
    uint32_t dr = RTC->DR & (0xFF000000u | 0x000000C0u);
    dr |= bin_to_bcd(static_cast<uint32_t>(dt.date.year - 2000)) << RTC_DR_YU_Pos;
    dr |= (static_cast<uint32_t>(dt.date.dayofweek) << RTC_DR_WDU_Pos) & RTC_DR_WDU;
    dr |= bin_to_bcd(dt.date.month) << RTC_DR_MU_Pos;
    dr |= bin_to_bcd(dt.date.dayofmonth) << RTC_DR_DU_Pos;
    RTC->DR = dr;

    exit_init_mode();

    // Advance to the requested milliseconds: one second on, then back by the fraction.
    uint32_t prer = RTC->PRER & RTC_PRER_PREDIV_S;
    // For 500 ms with prer 255 this is 255 - 128 = 127, and one second less 127/256 moves the
    // clock on by about half a second.
    uint32_t subfs = prer - (static_cast<uint32_t>(datetime->millis) * (prer + 1)) / 1000;
    RTC->SHIFTR = RTC_SHIFTR_ADD1S | (subfs & RTC_SHIFTR_SUBFS);

    write_protection_on();
    VELA_CRITICAL_EXIT();
}

int64_t vela_hal_rtc_get_timestamp(void) {
    DateTimeMs now = vela_hal_rtc_get_datetime();
    return datetime_datetime_to_timestamp(&now.dt);
}

} // extern "C"
