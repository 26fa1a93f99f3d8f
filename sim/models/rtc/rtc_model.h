// RTC and TAMP model (one device over both register blocks, 0x46007800 and 0x46007C00).
//
// Firmware face: the RTC calendar in BCD (TR, DR) with the sub-second down-counter (SSR) clocked
// from the 32768 Hz LSE through PRER (asynchronous then synchronous prescaler), counting in device
// time while RCC BDCR has RTCEN set, RTCSEL = LSE and LSERDY. Reads go through shadow registers:
// reading TR or SSR freezes the triple until DR is read; RSF is set two RTCCLK periods after it
// was cleared or after initialisation mode was left. INIT requests initialisation mode; INITF
// follows two RTCCLK periods later and stops the calendar; TR, DR and PRER are writable only then.
// Leaving INIT restarts the counter at PREDIV_S. SHIFTR adds one second (ADD1S) and SUBFS steps
// to the down-counter, which may then exceed PREDIV_S. PRER takes PREDIV_S and PREDIV_A in two
// separate accesses: a write that changes both at once is refused. Write protection (WPR 0xCA,
// 0x53; any other value locks) guards every register except WPR itself, the clearing of RSF
// included; refused writes are counted, as are writes without backup-domain access (PWR
// DBPR.DBP). TAMP: SECCFGR,
// PRIVCFGR and the 32 backup registers. Registers read as 0 and ignore writes while the RTC bus
// clock (RCC APB3ENR RTCAPBEN) is off.
// Everything belongs to the backup domain: kept in the state folder ("rtc.bin", the calendar
// as it stands at the end of a boot) and cleared by a backup-domain reset (RCC BDCR BDRST, or the
// setting "rtc.backup_reset=1", which loses the domain at power-on as a drained battery would).
// Control face: the calendar as it stands, backup registers, counts of refused writes, shifts and
// initialisations.
#pragma once

#include "board/schematic.h"

#include <sim/core.h>

#include <cstdint>

namespace sim {

class RtcModel : public Device {
  public:
    static constexpr uint32_t kTampOffset = 0x400;
    static constexpr uint32_t kLseHz = 32768;

    struct Calendar {
        unsigned year; // 2000-2099
        unsigned month, day, weekday;
        unsigned hour, minute, second;
        uint32_t subsecond; // SSR
        uint32_t prediv_s;  // PRER synchronous prescaler
        uint32_t prediv_a;
    };

    explicit RtcModel(const board::Peripheral& wiring);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // the calendar, SSR and the INITF/RSF delays are computed from device time on reading
    bool read_is_pure(uint32_t offset) const override { return false; }

    // ---- control face ----
    Calendar calendar();
    // Sets the calendar and its prescalers directly (as if it had run there); BCD fields are
    // derived.
    void set_calendar(const Calendar& calendar);
    uint32_t backup_register(unsigned index) const;
    void set_backup_register(unsigned index, uint32_t value);
    bool write_protected() const { return wpr_stage_ != 2; }
    void backup_domain_reset();
    bool counting();
    unsigned refused_writes() const { return refused_writes_; }
    unsigned rsf_clears() const { return rsf_clears_; } // taken RSF clears by the firmware
    unsigned shifts() const { return shifts_; }
    unsigned initialisations() const { return initialisations_; }

    // Persistent part (backup domain), laid out in the state file.
    struct State {
        uint32_t magic;
        uint32_t tr, dr, ss;
        uint32_t prer, cr, privcfgr, seccfgr, calr, wutr;
        uint32_t init_requested; // ICSR.INIT
        uint32_t tamp_cr1, tamp_cr2, tamp_cr3, tamp_fltcr, tamp_seccfgr, tamp_privcfgr, tamp_ier;
        uint32_t bkp[32];
    };

  private:
    board::Gate gate_;
    void reset_state();
    void sync();
    void advance(uint64_t ticks);
    uint32_t read_rtc(uint32_t offset);
    void write_rtc(uint32_t offset, uint32_t value);
    uint32_t read_tamp(uint32_t offset);
    void write_tamp(uint32_t offset, uint32_t value);
    bool bus_clock_on() const;
    bool in_init_mode();
    Time rtcclk_periods(unsigned n) const;

    State* state_;
    // This boot only.
    Time ref_time_ = 0;    // device time from which the counter has not been accounted
    uint64_t ref_lse_ = 0; // LSE cycles already turned into counter steps since ref_time_
    bool was_counting_ = false;
    bool rsf_ = false;
    unsigned rsf_clears_ = 0;
    Time rsf_cleared_at_ = 0;
    Time init_requested_at_ = 0;
    bool shadow_locked_ = false;
    uint32_t shadow_tr_ = 0, shadow_dr_ = 0, shadow_ss_ = 0;
    unsigned wpr_stage_ = 0; // 0 locked, 1 after 0xCA, 2 unlocked
    unsigned refused_writes_ = 0, shifts_ = 0, initialisations_ = 0;
};

RtcModel* rtc_model();

} // namespace sim
