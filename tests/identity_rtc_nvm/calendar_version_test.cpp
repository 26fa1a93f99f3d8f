// Calendar conversion and the version record (pure firmware functions, called directly).
#include <datetime/datetime.h>
#include <version/version.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>

namespace {

// Builds a DateTime through utz_date_init, which also fills in the weekday that LeapDayRoundTrip
// checks. For dates that do not exist, use raw() instead.
DateTime make(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
    DateTime dt = {};
    dt.date = utz_date_init(y, mo, d);
    dt.time = {h, mi, s};
    return dt;
}

// The century years matter most: 1900 and 2100 divide by 100 but not by 400, so they are common
// years, while 2000 and 2400 are leap years.
TEST(Calendar, LeapYears) {
    struct Case {
        uint16_t year;
        bool leap;
    } cases[] = {
        {1970, false},
        {2000, true},
        {2024, true},
        {2100, false},
        {2400, true},
        {2023, false},
        {1900, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(datetime_is_leap_year(c.year), c.leap) << c.year;
        EXPECT_EQ(datetime_get_days_per_year(c.year), c.leap ? 366 : 365) << c.year;
    }
    // Months count from 1, and the leap flag comes from the caller, not from a year.
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
}

TEST(Calendar, LeapDayRoundTrip) {
    DateTime leap_day = make(2024, 2, 29, 0, 0, 0);
    // Weekdays run from Monday as 1 to Sunday as 7, so this Thursday is 4.
    EXPECT_EQ(leap_day.date.dayofweek, 4);
    // 1709164800 / 86400 is day 19782 since 1970. 2024-01-01 is day 19723, and 59 days later is 29
    // February.
    EXPECT_EQ(datetime_datetime_to_timestamp(&leap_day), 1709164800);
    DateTime back = datetime_timestamp_to_datetime(1709164800);
    EXPECT_EQ(back.date.year, 2024);
    EXPECT_EQ(back.date.month, 2);
    EXPECT_EQ(back.date.dayofmonth, 29);
    EXPECT_EQ(back.date.dayofweek, 4);
    EXPECT_EQ(back.time.hour, 0);
}

// The host's own calendar (timegm / gmtime_r) is the oracle over the device's range.
TEST(Calendar, AgreesWithTheHostCalendar) {
    // The samples sit on edges: the first day's first and last seconds, both ends of 2000-02-29,
    // the last second of 2024-02-29, the largest signed 32-bit value, and the last seconds of 2099
    // and of 2100-02-28, a year without a leap day.
    const int64_t samples[] = {
        0,
        86399,
        951782400,
        951868799,
        1230768000,
        1709251199,
        1767225600,
        2147483647,
        4102444799,
        4107542399};
    for (int64_t stamp : samples) {
        time_t t = static_cast<time_t>(stamp);
        struct tm tm = {};
        // gmtime_r works in UTC, so the host's time zone cannot change the expected fields.
        gmtime_r(&t, &tm);
        DateTime dt = datetime_timestamp_to_datetime(stamp);
        SCOPED_TRACE(std::to_string(stamp));
        EXPECT_EQ(dt.date.year, tm.tm_year + 1900);
        EXPECT_EQ(dt.date.month, tm.tm_mon + 1);
        EXPECT_EQ(dt.date.dayofmonth, tm.tm_mday);
        EXPECT_EQ(dt.time.hour, tm.tm_hour);
        EXPECT_EQ(dt.time.minute, tm.tm_min);
        EXPECT_EQ(dt.time.second, tm.tm_sec);
        // The way back must give the same second, so the two conversions are also checked against
        // each other.
        EXPECT_EQ(datetime_datetime_to_timestamp(&dt), stamp);
        // Weekdays are compared from 2000-03-01 on, the day where the next test starts, so the
        // first four samples skip this check.
        if (dt.date.year > 2000 || (dt.date.year == 2000 && dt.date.month >= 3)) {
            EXPECT_EQ(dt.date.dayofweek, tm.tm_wday == 0 ? 7 : tm.tm_wday);
        }
    }
}

TEST(Calendar, WeekdaysOverTheWholeRange) {
    // Every day from 2000-03-01 to 2400-02-29, against the host's calendar.
    int64_t first = 951868800, last = 13574563200;
    // Both ends are midnights and both are included: 146097 days, one full 400-year Gregorian
    // cycle. The end is beyond 32 bits, so the counter must be 64 bits wide.
    for (int64_t stamp = first; stamp <= last; stamp += 86400) {
        time_t t = static_cast<time_t>(stamp);
        struct tm tm = {};
        gmtime_r(&t, &tm);
        uint8_t expected = tm.tm_wday == 0 ? 7 : static_cast<uint8_t>(tm.tm_wday);
        uint8_t got = utz_dayofweek(
            static_cast<uint16_t>(tm.tm_year + 1900),
            static_cast<uint8_t>(tm.tm_mon + 1),
            static_cast<uint8_t>(tm.tm_mday));
        // Stops at the first wrong day, since one error in the formula could otherwise print
        // thousands of failures.
        ASSERT_EQ(got, expected) << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;
    }
}

// Without a weekday: some of these dates do not exist.
DateTime raw(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
    DateTime dt = {};
    // The weekday is a fixed 1, whatever the date. 2024-02-29 was a Thursday yet is expected to be
    // valid, so validation must not compare the weekday with the date.
    dt.date = {y, mo, d, 1};
    dt.time = {h, mi, s};
    return dt;
}

// Each invalid case breaks a single field and keeps the others in range, so a failure points at
// one check. The valid case also holds the largest time, 23:59:59.
TEST(Calendar, Validation) {
    struct Case {
        const char* name;
        DateTime dt;
        bool valid;
    } cases[] = {
        {"leap day", raw(2024, 2, 29, 23, 59, 59), true},
        {"no leap day in a common year", raw(2023, 2, 29, 0, 0, 0), false},
        {"month 13", raw(2024, 13, 1, 0, 0, 0), false},
        {"day 0", raw(2024, 1, 0, 0, 0, 0), false},
        {"31st of April", raw(2024, 4, 31, 0, 0, 0), false},
        {"hour 24", raw(2024, 1, 1, 24, 0, 0), false},
        {"minute 60", raw(2024, 1, 1, 0, 60, 0), false},
        {"second 60", raw(2024, 1, 1, 0, 0, 60), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datetime_validate_datetime(&c.dt), c.valid) << c.name;
}

TEST(Version, RecordAndAccessors) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->target, 22);
    EXPECT_FALSE(v->build_is_dirty);
    EXPECT_STREQ(v->firmware_origin, "Official");

    std::string date = v->build_date;
    // The length must hold before the loop, which expects dashes at indexes 4 and 7 and digits
    // elsewhere.
    ASSERT_EQ(date.size(), 10u) << date;
    for (size_t i = 0; i < date.size(); i++) {
        if (i == 4 || i == 7) {
            EXPECT_EQ(date[i], '-') << date;
        } else {
            // isdigit is undefined for negative values other than EOF, hence the cast from a
            // possibly signed char.
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(date[i]))) << date;
        }
    }
    std::string hash = v->git_hash;
    EXPECT_FALSE(hash.empty());
    EXPECT_NE(std::string(v->git_branch), "");

    // Given a record its fields; given none the build's own values, which are the same here.
    for (const Version* arg : {v, static_cast<const Version*>(nullptr)}) {
        EXPECT_STREQ(version_get_githash(arg), v->git_hash);
        EXPECT_STREQ(version_get_gitbranch(arg), v->git_branch);
        EXPECT_STREQ(version_get_builddate(arg), v->build_date);
        EXPECT_STREQ(version_get_version(arg), v->version);
        EXPECT_EQ(version_get_target(arg), 22);
        EXPECT_FALSE(version_get_dirty_flag(arg));
        EXPECT_STREQ(version_get_gitbranchnum(arg), "0");
    }
    // The copy is shallow: its strings still point at the build's own text, and setting git_hash
    // redirects only the copy's pointer. The changed fields differ from the build's values, so an
    // accessor that ignored its argument would fail here.
    Version other = *v;
    other.target = 21;
    other.git_hash = "deadbeef";
    other.build_is_dirty = true;
    EXPECT_EQ(version_get_target(&other), 21);
    EXPECT_STREQ(version_get_githash(&other), "deadbeef");
    EXPECT_TRUE(version_get_dirty_flag(&other));
}

} // namespace
