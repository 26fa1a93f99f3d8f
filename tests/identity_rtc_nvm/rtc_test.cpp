// The real-time clock against the RTC model: clock start after a backup-domain reset, setting and
// reading with milliseconds, the shift case, timestamps and misuse.
#include <vela_test.h>

#include <core/kernel.h>
#include <core/thread.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_rtc.h>
#include <vela_reg.h>

#include "models/rtc/rtc_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the firmware's clock functions inside a booted image and compares the results with the
// RTC model's own registers and counters. The usual path is the early init before the scheduler,
// then the full init in the boot body, then a set or a read whose outcome is copied out for the
// assertions. Some tests preload the model as an earlier boot would have left it, and others write
// the registers directly to check what the model refuses. The last group expects a crash.
std::string text(const DateTimeMs& t) {
    char buffer[64];
    // The fixed widths let the tests cut the text: characters 0 to 18 are the date and time, 19 to
    // 22 the milliseconds, and the weekday starts at 23 with its space.
    std::snprintf(
        buffer,
        sizeof(buffer),
        "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u",
        t.dt.date.year,
        t.dt.date.month,
        t.dt.date.dayofmonth,
        t.dt.time.hour,
        t.dt.time.minute,
        t.dt.time.second,
        t.millis,
        t.dt.date.dayofweek);
    return buffer;
}

// Takes no weekday; the date part comes from utz_date_init, and the set cases check the weekday
// that is read back.
DateTimeMs at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint16_t ms) {
    DateTimeMs t = {};
    t.dt.date = utz_date_init(y, mo, d);
    t.dt.time = {h, mi, s};
    t.millis = ms;
    return t;
}

// Gives only the early half of the start; each body still calls vela_hal_rtc_init() itself before
// it uses the clock.
vela_test::Options started_clock() {
    vela_test::Options options;
    options.before_scheduler = [] {
        vela_hal_cortex_init_early(); // the cycle counter times the shadow-register wait
        vela_hal_rtc_init_early();
    };
    return options;
}

TEST(Rtc, DefaultDateAfterABackupDomainReset) {
    DateTimeMs read = {};
    uint32_t bkp0 = 0;
    sim::RtcModel::Calendar model = {};
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            read = vela_hal_rtc_get_datetime();
            bkp0 = sim::rtc_model()->backup_register(0);
            model = sim::rtc_model()->calendar();
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // The milliseconds are cut off because some time has passed since the date was set.
    EXPECT_EQ(text(read).substr(0, 19), "2026-01-01 00:00:00");
    EXPECT_EQ(read.dt.date.dayofweek, 4) << "a Thursday";
    // The same value is preloaded by later tests to mark a clock that is already initialised, in
    // which case the date is kept.
    EXPECT_EQ(bkp0, 4337u);
    // 128 x 256 = 32768, which divides the 32.768 kHz clock down to one tick per second.
    EXPECT_EQ(model.prediv_a, 127u);
    EXPECT_EQ(model.prediv_s, 255u);
    EXPECT_TRUE(sim::rtc_model()->write_protected());
    // The model counts writes it turned down, so zero means that the init lifted the protection
    // wherever it had to.
    EXPECT_EQ(sim::rtc_model()->refused_writes(), 0u);
    EXPECT_NE(vela_test::find_message(vela_test::messages(r.log), "Init OK"), std::string::npos);
}

TEST(Rtc, AnInitialisedClockKeepsItsDate) {
    DateTimeMs read = {};
    unsigned inits = 0;
    vela_test::Options options = started_clock();
    // Replaces the hook from started_clock(), so both early inits have to be repeated here.
    options.before_scheduler = [] {
        vela_hal_cortex_init_early();
        vela_hal_rtc_init_early();
        // As a previous boot would have left it.
        sim::rtc_model()->set_backup_register(0, 4337);
        // The weekday 2 is a Tuesday, and the last two values are the synchronous and asynchronous
        // prescalers, already the ones the firmware wants.
        sim::rtc_model()->set_calendar({2031, 7, 15, 2, 8, 30, 0, 255, 255, 127});
    };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            read = vela_hal_rtc_get_datetime();
            inits = sim::rtc_model()->initialisations();
        },
        options);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(text(read).substr(0, 19), "2031-07-15 08:30:00");
    EXPECT_EQ(inits, 1u) << "the prescalers only, not the date";
}

// A previous image ran the RTC with other prescalers: they are replaced, one field per access.
TEST(Rtc, PrescalersOfAPreviousImageAreReplaced) {
    sim::RtcModel::Calendar model = {};
    // Starts at an impossible count, so the zero expected below has to come from the body.
    unsigned refused = 99;
    vela_test::Options options = started_clock();
    options.before_scheduler = [] {
        vela_hal_cortex_init_early();
        vela_hal_rtc_init_early();
        sim::rtc_model()->set_backup_register(0, 4337);
        // 1024 x 32 is also 32768, so the seconds would run at the right pace with these
        // prescalers; only the fields themselves show whether they were replaced.
        sim::rtc_model()->set_calendar({2031, 7, 15, 2, 8, 30, 0, 1023, 1023, 31});
    };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            model = sim::rtc_model()->calendar();
            refused = sim::rtc_model()->refused_writes();
        },
        options);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(model.prediv_a, 127u);
    EXPECT_EQ(model.prediv_s, 255u);
    // Changing both fields in one access would be refused and counted, as the
    // BothPrescalersInOneAccess case shows.
    EXPECT_EQ(refused, 0u);
}

// Reading the clock clears RSF (write protection lifted for it), so the next read waits for the
// shadow registers to be copied again. The copy comes two RTCCLK periods later, sooner than the
// firmware's own work after the read, so the clear is counted by the model.
TEST(Rtc, AReadLeavesTheShadowFlagClearAndTheProtectionOn) {
    unsigned clears = 0;
    unsigned refused = 99;
    bool locked = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            // Taken after the init, so that clears made there do not count for the read.
            const unsigned before = sim::rtc_model()->rsf_clears();
            (void)vela_hal_rtc_get_datetime();
            clears = sim::rtc_model()->rsf_clears() - before;
            refused = sim::rtc_model()->refused_writes();
            locked = sim::rtc_model()->write_protected();
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_GE(clears, 1u) << "RSF cleared for the next read";
    EXPECT_EQ(refused, 0u);
    EXPECT_TRUE(locked);
}

// What the RTC model refuses, as the part does (register offsets and keys from the manual).
constexpr uint32_t kRtc = 0x46007800, kIcsr = kRtc + 0x0C, kPrer = kRtc + 0x10, kWpr = kRtc + 0x24;
constexpr uint32_t kRsf = 1u << 5, kInitf = 1u << 6, kInit = 1u << 7;

// The two keys must be written in this order to lift the write protection; on this part any wrong
// key turns it back on.
void unlock() {
    vela_mem_write32(kWpr, 0xCA);
    vela_mem_write32(kWpr, 0x53);
}

struct RefuseCase {
    const char* name;
    std::function<void()> writes; // run with RSF set and the protection on
    uint32_t icsr_rsf;            // RSF afterwards
    uint32_t prer;                // PRER afterwards (started at 0x007F00FF)
    // Counts only the refusals caused by the writes of the case.
    unsigned refused;
};
void PrintTo(const RefuseCase& c, std::ostream* os) {
    *os << c.name;
}

// PRER holds the asynchronous prescaler in its upper half and the synchronous one in the lower, so
// 0x007F00FF is 127 and 255. 0x001F03FF changes both halves at once and is refused as a whole.
// Going through 0x007F03FF changes the lower half first and the upper half second, and both writes
// are accepted.
const RefuseCase kRefuse[] = {
    {"RsfClearWhileProtected",
     [] { vela_mem_write32(kIcsr, vela_mem_read32(kIcsr) & ~kRsf); },
     kRsf,
     0x007F00FF,
     1},
    {"RsfClearUnlocked",
     [] {
         unlock();
         // RSF is cleared by writing 0 to it, so the register is written back with that bit
         // removed.
         vela_mem_write32(kIcsr, vela_mem_read32(kIcsr) & ~kRsf);
     },
     0,
     0x007F00FF,
     0},
    {"BothPrescalersInOneAccess",
     [] {
         unlock();
         // Requests init mode. The value has RSF at 0, which is why these cases expect the flag to
         // be clear afterwards.
         vela_mem_write32(kIcsr, kInit);
         // The prescalers can be written only in init mode, which INITF confirms; writing earlier
         // would test a different refusal.
         while (!(vela_mem_read32(kIcsr) & kInitf)) {
         }
         vela_mem_write32(kPrer, 0x001F03FF);
     },
     0,
     0x007F00FF,
     1},
    {"OnePrescalerPerAccess",
     [] {
         unlock();
         vela_mem_write32(kIcsr, kInit);
         // Same wait as in the case before, so that the two differ only in how the prescalers are
         // written.
         while (!(vela_mem_read32(kIcsr) & kInitf)) {
         }
         vela_mem_write32(kPrer, 0x007F03FF);
         vela_mem_write32(kPrer, 0x001F03FF);
     },
     0,
     0x001F03FF,
     0},
};

class RtcRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RtcRefuses, AsThePartDoes) {
    const RefuseCase& c = GetParam();
    uint32_t icsr = 0, prer = 0;
    unsigned refused = 99;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            // The init may leave RSF clear, and a case that clears it proves something only if it
            // was set before.
            while (!(vela_mem_read32(kIcsr) & kRsf)) {
            }
            unsigned before = sim::rtc_model()->refused_writes();
            c.writes();
            // Read at once after the writes: the model sets RSF again two RTCCLK periods later,
            // about 61 microseconds at 32.768 kHz, and a late read would hide the clear.
            icsr = vela_mem_read32(kIcsr);
            prer = vela_mem_read32(kPrer);
            refused = sim::rtc_model()->refused_writes() - before;
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(icsr & kRsf, c.icsr_rsf);
    EXPECT_EQ(prer, c.prer);
    EXPECT_EQ(refused, c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RtcRefuses,
    ::testing::ValuesIn(kRefuse),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

struct SetCase {
    const char* name;
    DateTimeMs set;
    uint32_t wait_ms;     // before the read
    const char* expected; // up to the seconds, then the weekday
    // Both bounds are inclusive. They leave room for the 1/256 s step of the counter, about 3.9
    // ms, and for the time the firmware itself takes.
    int millis_min, millis_max;
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

// The expected values follow from set time plus wait. 950 ms plus 100 ms passes midnight and
// leaves 50 ms, inside 40 to 62, on the leap day. 500 ms plus 1500 ms is exactly two seconds, so
// second 2 is read with few milliseconds. 999 x 256 / 1000 is 255.7, which rounds to 256 steps, a
// full second.
const SetCase kSetCases[] = {
    {"ReadBackAtOnceAfterAShift",
     at(2030, 6, 15, 12, 34, 56, 250),
     0,
     "2030-06-15 12:34:56 w6",
     248,
     260},
    {"HundredMillisecondsLater",
     at(2030, 6, 15, 12, 34, 56, 250),
     100,
     "2030-06-15 12:34:56 w6",
     340,
     362},
    {"WholeSecond", at(2025, 3, 9, 7, 0, 0, 0), 0, "2025-03-09 07:00:00 w7", 0, 8},
    // 999 ms is beyond the last 1/256 s step: the clock lands on the next second.
    {"LastMillisecondRoundsUp", at(2025, 3, 9, 7, 0, 0, 999), 0, "2025-03-09 07:00:01 w7", 0, 8},
    {"IntoALeapDay", at(2024, 2, 28, 23, 59, 59, 950), 100, "2024-02-29 00:00:00 w4", 40, 62},
    {"Year2099", at(2099, 12, 31, 23, 59, 58, 0), 0, "2099-12-31 23:59:58 w4", 0, 8},
    {"Year2000", at(2000, 3, 1, 0, 0, 0, 500), 1500, "2000-03-01 00:00:02 w3", 0, 12},
};

class RtcSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(RtcSet, ReadsBackWithMilliseconds) {
    const SetCase& c = GetParam();
    DateTimeMs read = {};
    unsigned shifts = 0, refused = 0;
    bool locked = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            // Baseline after the init, so only the shifts made by the set are counted.
            unsigned shifts_before = sim::rtc_model()->shifts();
            vela_hal_rtc_set_datetime(&c.set);
            shifts = sim::rtc_model()->shifts() - shifts_before;
            locked = sim::rtc_model()->write_protected();
            if (c.wait_ms)
                vela_delay_ms(c.wait_ms);
            read = vela_hal_rtc_get_datetime();
            refused = sim::rtc_model()->refused_writes();
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << c.name << ": " << r.boot.message << "\n" << r.log;
    std::string t = text(read);
    // Leaves out the four characters of the milliseconds, which are checked as a range below.
    EXPECT_EQ(t.substr(0, 19) + t.substr(23), c.expected) << c.name << ": " << t;
    EXPECT_GE(read.millis, c.millis_min) << c.name << ": " << t;
    EXPECT_LE(read.millis, c.millis_max) << c.name << ": " << t;
    // One shift is expected for every case, including those that set 0 ms.
    EXPECT_EQ(shifts, 1u) << c.name;
    EXPECT_TRUE(locked) << c.name;
    EXPECT_EQ(refused, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RtcSet,
    ::testing::ValuesIn(kSetCases),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

TEST(Rtc, TimestampOfTheCalendar) {
    int64_t stamp = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            // The 700 ms are there to show that the timestamp drops the fraction.
            DateTimeMs t = at(2024, 2, 29, 0, 0, 0, 700);
            vela_hal_rtc_set_datetime(&t);
            stamp = vela_hal_rtc_get_timestamp();
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    // Midnight UTC of 2024-02-29 is day 19782 of the Unix epoch, and 19782 x 86400 = 1709164800.
    // Rounding the 700 ms up would give one more.
    EXPECT_EQ(stamp, 1709164800);
}

TEST(Rtc, ShiftedCounterNeverReadsASecondAhead) {
    // Sample the clock every 10 ms across two seconds after a set: each read must be at or after
    // the previous one and never ahead of the model's own count.
    std::vector<int64_t> samples; // milliseconds since the set second
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_rtc_init();
            // Starting at 900 ms brings the first change of second after about ten samples, where
            // a shifted counter is most easily misread.
            DateTimeMs t = at(2030, 1, 1, 10, 0, 0, 900);
            vela_hal_rtc_set_datetime(&t);
            for (int i = 0; i < 200; i++) {
                DateTimeMs now = vela_hal_rtc_get_datetime();
                // Seconds within the minute are enough: the run starts at second 0 and lasts a
                // little over two seconds, so the value never wraps.
                samples.push_back(int64_t(now.dt.time.second) * 1000 + now.millis);
                vela_delay_ms(10);
            }
        },
        started_clock());
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    ASSERT_EQ(samples.size(), 200u);
    EXPECT_GE(samples.front(), 895);
    EXPECT_LE(samples.front(), 910);
    // Starts at 1 because each sample is compared with the one before it.
    for (size_t i = 1; i < samples.size(); i++) {
        EXPECT_GE(samples[i], samples[i - 1]) << "sample " << i;
        // 11 ms of sleep per turn at most; a second ahead would jump by about 1000.
        EXPECT_LE(samples[i] - samples[i - 1], 16) << "sample " << i;
    }
}

// ---- misuse and faults ------------------------------------------------------------------------

void read_in_isr(void*) {
    // The clock may be read only from a thread; this handler exists to break that rule.
    vela_hal_rtc_get_datetime();
}

TEST(RtcMisuse, ReadFromAnInterrupt) {
    auto r = vela_test::boot_with_body(
        [] {
            vela_hal_rtc_init();
            vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, read_in_isr, nullptr);
            sim::irq_pend(67);
            vela_thread_yield();
        },
        started_clock());
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "ISR LPTIM1"));
}

TEST(RtcMisuse, SetWithoutADate) {
    auto r = vela_test::boot_with_body(
        [] {
            vela_hal_rtc_init();
            vela_hal_rtc_set_datetime(nullptr);
        },
        started_clock());
    // No origin is given, so only the check message itself is compared.
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

TEST(RtcFault, ShadowRegistersThatNeverSynchronise) {
    // The RTC clock never started: RSF stays clear and the read gives up after one second.
    sim::Time started = 0;
    vela_test::Options options;
    // Leaves out vela_hal_rtc_init_early(), which keeps the clock stopped, but starts the cycle
    // counter, since the timeout is measured with it.
    options.before_scheduler = [] { vela_hal_cortex_init_early(); };
    auto r = vela_test::boot_with_body(
        [&] {
            started = sim::now();
            vela_hal_rtc_get_datetime();
        },
        options);
    EXPECT_TRUE(vela_test::crashed_with(r, "RTC sync timeout: RS flag not set in time"));
    // The end time includes the crash handling after the one-second timeout, for which the upper
    // bound allows 100 ms.
    EXPECT_GE(r.boot.end_time - started, sim::kSec);
    EXPECT_LT(r.boot.end_time - started, sim::kSec + 100 * sim::kMs);
}

} // namespace
