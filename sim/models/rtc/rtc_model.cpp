#include "rtc_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/pwr/pwr_model.h"
#include "models/rcc/rcc_model.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <cstring>
#include <memory>

namespace sim {

namespace {

const SettingsTable kSettings{setting_flag_decl(
    "rtc.backup_reset", "the backup domain (RTC, backup registers) is reset at power-on")};

std::unique_ptr<RtcModel> instance;

constexpr uint32_t kMagic = 0x52544301; // layout version of rtc.bin
constexpr uint32_t kRccBdcr = 0xF0;

// RTC offsets
constexpr uint32_t kTR = 0x00, kDR = 0x04, kSSR = 0x08, kICSR = 0x0C, kPRER = 0x10, kWUTR = 0x14,
                   kCR = 0x18, kPRIVCFGR = 0x1C, kSECCFGR = 0x20, kWPR = 0x24, kCALR = 0x28,
                   kSHIFTR = 0x2C, kSR = 0x50, kMISR = 0x54, kSMISR = 0x58, kSCR = 0x5C;
constexpr uint32_t kIcsrInits = 1u << 4, kIcsrRsf = 1u << 5, kIcsrInitf = 1u << 6,
                   kIcsrInit = 1u << 7;
constexpr uint32_t kTrMask = 0x007F7F7F, kDrMask = 0x00FFFF3F, kPrerMask = 0x007F7FFF;
constexpr uint32_t kPrerS = 0x00007FFF, kPrerA = 0x007F0000;

// TAMP offsets
constexpr uint32_t kTampCR1 = 0x00, kTampCR2 = 0x04, kTampCR3 = 0x08, kTampFLTCR = 0x0C,
                   kTampSECCFGR = 0x20, kTampPRIVCFGR = 0x24, kTampIER = 0x2C, kTampBKP0R = 0x100;

// The width of the tens digit matters because other fields follow directly: the month has one tens
// bit, as bits 13 to 15 of DR hold the weekday. Seconds 0x59 give 5 * 10 + 9 = 59.
unsigned bcd(uint32_t value, unsigned pos, unsigned tens_bits) {
    unsigned units = (value >> pos) & 0xF;
    unsigned tens = (value >> (pos + 4)) & ((1u << tens_bits) - 1);
    return tens * 10 + units;
}

// Holds for 0 to 99, the range of two digits: 47 becomes 0x47.
uint32_t to_bcd(unsigned value) {
    return ((value / 10) << 4) | (value % 10);
}

bool leap(unsigned year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(unsigned year, unsigned month) {
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Firmware can write a month such as 0 or 13; treating it as 31 days keeps the table index in
    // range.
    if (month < 1 || month > 12)
        return 31;
    return days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

struct Fields {
    unsigned year, month, day, weekday, hour, minute, second;
};

Fields decode(uint32_t tr, uint32_t dr) {
    return Fields{
        2000 + bcd(dr, 16, 4),
        bcd(dr, 8, 1),
        bcd(dr, 0, 2),
        (dr >> 13) & 7,
        bcd(tr, 16, 2),
        bcd(tr, 8, 3),
        bcd(tr, 0, 3),
    };
}

void encode(const Fields& f, uint32_t* tr, uint32_t* dr) {
    *tr = (to_bcd(f.hour) << 16) | (to_bcd(f.minute) << 8) | to_bcd(f.second);
    *dr = (to_bcd(f.year % 100) << 16) | ((f.weekday & 7) << 13) | (to_bcd(f.month) << 8) |
          to_bcd(f.day);
}

// Seconds carried into the calendar, as the hardware's counters do (00-99 years, every fourth
// a leap year, the weekday counting on by itself).
void add_seconds(Fields* f, uint64_t seconds) {
    uint64_t total = f->second + seconds;
    f->second = unsigned(total % 60);
    total = f->minute + total / 60;
    f->minute = unsigned(total % 60);
    total = f->hour + total / 60;
    f->hour = unsigned(total % 24);
    uint64_t days = total / 24;
    // Weekday 0 means none is set and stays 0. Otherwise 1 to 7 is shifted to 0 to 6 for the
    // modulo: 7 plus one day gives (6 + 1) % 7 + 1 = 1.
    if (f->weekday != 0)
        f->weekday = unsigned((f->weekday - 1 + days) % 7) + 1;
    while (days > 0) {
        unsigned left = days_in_month(f->year, f->month) - f->day;
        if (days <= left) {
            f->day += unsigned(days);
            break;
        }
        // Uses up the rest of this month plus the step onto the 1st of the next. January 30 plus 3
        // days: left is 1, so 3 - 2 = 1 day remains from February 1, giving February 2.
        days -= left + 1;
        f->day = 1;
        if (++f->month > 12) {
            f->month = 1;
            f->year = f->year == 2099 ? 2000 : f->year + 1;
        }
    }
}

} // namespace

RtcModel::RtcModel(const board::Peripheral& wiring) : gate_(wiring.gate) {
    state_ = reinterpret_cast<State*>(state_file("rtc.bin", sizeof(State), 0x00));
    if (state_->magic != kMagic || setting_flag("rtc.backup_reset"))
        reset_state();
    map(wiring.base, wiring.size, this, wiring.name);
    rcc::on_backup_domain_reset([this] { backup_domain_reset(); });
    on_boot_end([this] { sync(); });
}

void RtcModel::reset_state() {
    std::memset(state_, 0, sizeof(State));
    state_->magic = kMagic;
    state_->dr = 0x00002101; // year 00, Monday, January 1st
    // PREDIV_A 127 and PREDIV_S 255: 128 * 256 = 32768 LSE cycles, exactly one second.
    state_->prer = 0x007F00FF;
    shadow_locked_ = false;
    rsf_ = false;
    // The domain comes back write protected. The counts of refused writes, shifts and
    // initialisations belong to the boot and are kept.
    wpr_stage_ = 0;
}

void RtcModel::backup_domain_reset() {
    reset_state();
    // Moves the reference to now, or the next sync() could add time from before the reset to the
    // cleared calendar.
    ref_time_ = now();
    ref_lse_ = 0;
}

bool RtcModel::bus_clock_on() const {
    return rcc::clock_on(gate_.enr, gate_.mask());
}

// Evaluated afresh from the RCC registers at each call; sync() compares the answer with
// was_counting_ to notice a start or stop.
bool RtcModel::counting() {
    uint32_t bdcr = rcc::reg(kRccBdcr);
    bool rtcen = bdcr & (1u << 15);
    bool lse_selected = ((bdcr >> 8) & 3) == 1;
    return rtcen && lse_selected && rcc::lse_ready() && !state_->init_requested;
}

// Rounds up so that a flag does not appear early. Two periods are 2 / 32768 s, about 61
// microseconds.
Time RtcModel::rtcclk_periods(unsigned n) const {
    return (Time(n) * kSec + kLseHz - 1) / kLseHz;
}

// INIT is kept in the state file but the request time is not: a request left over from an earlier
// boot is timed from device time 0.
bool RtcModel::in_init_mode() {
    return state_->init_requested && now() >= init_requested_at_ + rtcclk_periods(2);
}

void RtcModel::sync() {
    bool running = counting();
    // At a start or stop this only takes a new reference and adds nothing, so time spent stopped
    // does not reach the calendar.
    if (running != was_counting_) {
        was_counting_ = running;
        ref_time_ = now();
        ref_lse_ = 0;
        return;
    }
    if (!running)
        return;
    // Multiplying by 32768 adds 15 bits, hence the 128-bit type. Elapsed time is measured from a
    // fixed reference, not from the previous sync(), so rounding errors do not build up over many
    // short calls.
    unsigned __int128 elapsed = now() - ref_time_;
    uint64_t lse = uint64_t(elapsed * kLseHz / kSec);
    uint64_t apre = ((state_->prer >> 16) & 0x7F) + 1;
    uint64_t ticks = (lse - ref_lse_) / apre;
    if (ticks == 0)
        return;
    // Marks only whole ticks as used. With PREDIV_A 127, 300 new cycles make 2 ticks, 256 cycles
    // are consumed and 44 wait for the next call.
    ref_lse_ += ticks * apre;
    advance(ticks);
}

void RtcModel::advance(uint64_t ticks) {
    uint64_t period = (state_->prer & 0x7FFF) + 1;
    uint64_t ss = state_->ss;
    uint64_t seconds = 0;
    // Going from ss to 0 does not end a second; the step after 0 does. An ss above PREDIV_S, as
    // SHIFTR can leave, simply takes longer to run out.
    if (ticks <= ss) {
        ss -= ticks;
    } else {
        // With a period of 256, ss 10 and 300 ticks: rest is 289, seconds is 1 + 1 = 2 and ss
        // becomes 255 - 33 = 222.
        uint64_t rest = ticks - ss - 1; // steps after the first roll-over
        seconds = 1 + rest / period;
        ss = (period - 1) - rest % period;
    }
    state_->ss = uint32_t(ss);
    if (seconds != 0) {
        Fields f = decode(state_->tr, state_->dr);
        add_seconds(&f, seconds);
        encode(f, &state_->tr, &state_->dr);
    }
}

uint32_t RtcModel::read(uint32_t offset, unsigned size) {
    uint32_t word_offset = offset & ~3u;
    uint32_t value = 0;
    // With the bus clock off the register handlers are not entered, so such a read cannot freeze
    // or release the shadow registers either.
    if (bus_clock_on()) {
        value = word_offset >= kTampOffset ? read_tamp(word_offset - kTampOffset)
                                           : read_rtc(word_offset);
    }
    if (size < 4) {
        value >>= 8 * (offset & 3);
        value &= size == 1 ? 0xFFu : 0xFFFFu;
    }
    return value;
}

void RtcModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!bus_clock_on())
        return;
    // The whole block lies in the backup domain.
    if (!pwr::backup_access()) {
        // Covers the TAMP half too. Writes dropped above for want of a bus clock are not counted.
        refused_writes_++;
        return;
    }
    uint32_t word_offset = offset & ~3u;
    // A narrow write is merged into the word as it reads back, leaving the other bytes alone. WPR
    // reads as 0, so a byte write of 0xCA arrives as the word 0xCA.
    if (size < 4) {
        uint32_t current = word_offset >= kTampOffset ? read_tamp(word_offset - kTampOffset)
                                                      : read_rtc(word_offset);
        unsigned shift = 8 * (offset & 3);
        uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        value = (current & ~mask) | ((value << shift) & mask);
    }
    if (word_offset >= kTampOffset) {
        write_tamp(word_offset - kTampOffset, value);
    } else {
        write_rtc(word_offset, value);
    }
}

uint32_t RtcModel::read_rtc(uint32_t offset) {
    sync();
    bool bypass = state_->cr & (1u << 5);
    switch (offset) {
    case kTR:
    case kSSR:
        if (bypass)
            return offset == kTR ? state_->tr : state_->ss;
        // The first read of TR or SSR copies all three values; later reads return that copy until
        // DR is read. A reader that takes TR at 23:59:59 thus gets the matching date even if
        // midnight passes before it reads DR, while one that polls TR alone sees time stand still.
        if (!shadow_locked_) {
            shadow_tr_ = state_->tr;
            shadow_dr_ = state_->dr;
            shadow_ss_ = state_->ss;
            shadow_locked_ = true;
        }
        return offset == kTR ? shadow_tr_ : shadow_ss_;
    case kDR:
        if (bypass)
            return state_->dr;
        // Reading DR first gives the live date and freezes nothing, so a consistent set needs TR
        // or SSR before DR.
        if (!shadow_locked_)
            return state_->dr;
        shadow_locked_ = false;
        return shadow_dr_;
    case kICSR: {
        // The shadow copy runs on the RTC clock.
        if (!rsf_ && counting() && now() >= rsf_cleared_at_ + rtcclk_periods(2)) {
            // RSF is worked out when ICSR is read, not by an event. It needs a counting calendar,
            // so it stays clear while INIT is set or the LSE is stopped.
            rsf_ = true;
        }
        uint32_t icsr = 0;
        // INITS follows the year field alone: a calendar set to year 00 still reads as not
        // initialised.
        if ((state_->dr & 0x00FF0000) != 0)
            icsr |= kIcsrInits;
        if (rsf_)
            icsr |= kIcsrRsf;
        if (in_init_mode())
            icsr |= kIcsrInitf;
        if (state_->init_requested)
            icsr |= kIcsrInit;
        return icsr;
    }
    case kPRER:
        return state_->prer;
    case kWUTR:
        return state_->wutr;
    case kCR:
        return state_->cr;
    case kPRIVCFGR:
        return state_->privcfgr;
    case kSECCFGR:
        return state_->seccfgr;
    case kCALR:
        return state_->calr;
    default:
        return 0;
    }
}

void RtcModel::write_rtc(uint32_t offset, uint32_t value) {
    // Settles elapsed time under the old prescalers and calendar before the write can change them.
    sync();
    bool unlocked = wpr_stage_ == 2;
    auto refuse = [this] { refused_writes_++; };
    switch (offset) {
    case kWPR:
        // The first key restarts the sequence from any stage, so writing 0xCA while unlocked locks
        // again until 0x53 follows. A second 0x53 locks as well.
        if (value == 0xCA) {
            wpr_stage_ = 1;
        } else if (value == 0x53 && wpr_stage_ == 1) {
            wpr_stage_ = 2;
        } else {
            wpr_stage_ = 0;
        }
        return;
    case kICSR: {
        // ICSR is write protected as a whole: clearing RSF needs the unlock too.
        bool init = value & kIcsrInit;
        bool clear_rsf = !(value & kIcsrRsf) && rsf_;
        // A write that changes neither RSF nor INIT is ignored without being counted as refused,
        // even while locked.
        if (!clear_rsf && init == bool(state_->init_requested))
            return;
        if (!unlocked)
            return refuse();
        if (clear_rsf) {
            rsf_ = false;
            rsf_cleared_at_ = now();
            ++rsf_clears_;
        }
        if (init == bool(state_->init_requested))
            return;
        if (init) {
            state_->init_requested = 1;
            init_requested_at_ = now();
            rsf_ = false;
            initialisations_++;
        } else {
            // The counters restart from the values written, the sub-second from PREDIV_S.
            state_->init_requested = 0;
            // counting() depends on init_requested, so the request is cleared before sync() runs;
            // sync() then takes now as its reference and the time spent in initialisation is left
            // out.
            state_->ss = state_->prer & 0x7FFF;
            was_counting_ = false;
            sync();
            rsf_ = false;
            rsf_cleared_at_ = now();
        }
        return;
    }
    case kTR:
        if (!unlocked || !in_init_mode())
            return refuse();
        state_->tr = value & kTrMask;
        return;
    case kDR:
        if (!unlocked || !in_init_mode())
            return refuse();
        state_->dr = value & kDrMask;
        return;
    case kPRER: {
        if (!unlocked || !in_init_mode())
            return refuse();
        // The two prescalers are written in two separate accesses: one that changes both at once
        // is refused.
        uint32_t changed = (value & kPrerMask) ^ state_->prer;
        // Going from 0x007F00FF to 0x001F03FF takes two writes, for example 0x007F03FF and then
        // 0x001F03FF; the direct write changes both fields.
        if ((changed & kPrerS) && (changed & kPrerA))
            return refuse();
        state_->prer = value & kPrerMask;
        return;
    }
    // CR, WUTR and CALR are held for reading back. Of these, only CR bit 5, the shadow bypass,
    // alters what the model does.
    case kCR:
        if (!unlocked)
            return refuse();
        state_->cr = value;
        return;
    case kWUTR:
        if (!unlocked)
            return refuse();
        state_->wutr = value;
        return;
    case kCALR:
        if (!unlocked)
            return refuse();
        state_->calr = value & 0xE1FF;
        return;
    case kSHIFTR: {
        if (!unlocked || state_->init_requested)
            return refuse();
        // The added second and the added sub-second steps work against each other. With PREDIV_S
        // 255, ADD1S and 100 steps move the clock on by 1 - 100 / 256, about 0.61 s.
        if (value & 0x80000000u) {
            Fields f = decode(state_->tr, state_->dr);
            add_seconds(&f, 1);
            encode(f, &state_->tr, &state_->dr);
        }
        state_->ss += value & 0x7FFF;
        shifts_++;
        // The shadow copy no longer matches the shifted calendar, so RSF drops and returns after
        // two RTCCLK periods.
        rsf_ = false;
        rsf_cleared_at_ = now();
        return;
    }
    case kPRIVCFGR:
        state_->privcfgr = value & 0xE00F;
        return;
    case kSECCFGR:
        state_->seccfgr = value & 0xE00F;
        return;
    case kSCR:
    case kSR:
    case kMISR:
    case kSMISR:
    default:
        return;
    }
}

uint32_t RtcModel::read_tamp(uint32_t offset) {
    // The 32 registers span 0x100 to 0x17C; offsets arrive word aligned, so 0x17C gives index 31.
    if (offset >= kTampBKP0R && offset < kTampBKP0R + 32 * 4) {
        return state_->bkp[(offset - kTampBKP0R) / 4];
    }
    switch (offset) {
    case kTampCR1:
        return state_->tamp_cr1;
    case kTampCR2:
        return state_->tamp_cr2;
    case kTampCR3:
        return state_->tamp_cr3;
    case kTampFLTCR:
        return state_->tamp_fltcr;
    case kTampSECCFGR:
        return state_->tamp_seccfgr;
    case kTampPRIVCFGR:
        return state_->tamp_privcfgr;
    case kTampIER:
        return state_->tamp_ier;
    default:
        return 0;
    }
}

// The WPR lock is not consulted here: the bus clock and backup access checks in write() are what
// guard this half.
void RtcModel::write_tamp(uint32_t offset, uint32_t value) {
    if (offset >= kTampBKP0R && offset < kTampBKP0R + 32 * 4) {
        state_->bkp[(offset - kTampBKP0R) / 4] = value;
        return;
    }
    switch (offset) {
    case kTampCR1:
        state_->tamp_cr1 = value;
        return;
    case kTampCR2:
        state_->tamp_cr2 = value;
        return;
    case kTampCR3:
        state_->tamp_cr3 = value;
        return;
    case kTampFLTCR:
        state_->tamp_fltcr = value;
        return;
    case kTampSECCFGR:
        state_->tamp_seccfgr = value & 0xC0FF80FF;
        return;
    case kTampPRIVCFGR:
        state_->tamp_privcfgr = value & 0xE0008000;
        return;
    case kTampIER:
        state_->tamp_ier = value;
        return;
    default:
        return;
    }
}

// Reads the live state, past the shadow registers and the bus clock gate, so it does not disturb a
// firmware read sequence.
RtcModel::Calendar RtcModel::calendar() {
    sync();
    Fields f = decode(state_->tr, state_->dr);
    return Calendar{
        f.year,
        f.month,
        f.day,
        f.weekday,
        f.hour,
        f.minute,
        f.second,
        state_->ss,
        state_->prer & 0x7FFF,
        (state_->prer >> 16) & 0x7F};
}

void RtcModel::set_calendar(const Calendar& c) {
    // Charges the elapsed ticks to the old calendar, which would otherwise be added to the new one
    // at the next access.
    sync();
    Fields f{c.year, c.month, c.day, c.weekday, c.hour, c.minute, c.second};
    encode(f, &state_->tr, &state_->dr);
    state_->ss = c.subsecond;
    state_->prer = ((c.prediv_a << 16) & kPrerA) | (c.prediv_s & kPrerS);
}

// Indices from 32 up read as 0, and the setter ignores them.
uint32_t RtcModel::backup_register(unsigned index) const {
    return index < 32 ? state_->bkp[index] : 0;
}

void RtcModel::set_backup_register(unsigned index, uint32_t value) {
    if (index < 32)
        state_->bkp[index] = value;
}

RtcModel* rtc_model() {
    return instance.get();
}

void install_rtc() {
    instance = std::make_unique<RtcModel>(board::peripheral("rtc+tamp"));
}

} // namespace sim
