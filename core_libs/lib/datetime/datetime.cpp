/*
 * Converts between calendar dates and seconds since the start of 1970 by stepping over whole
 * years, then whole months. Both directions take year and month lengths from the same tables,
 * picked by one leap-year test, so they agree on where each year and month begins. Going back to a
 * date also fills in the weekday through utz_date_init; going to a timestamp ignores it.
 */
#include "datetime.h"

#include <core/check.h>

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr uint32_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr uint16_t kEpochYear = 1970;

constexpr uint16_t kDaysPerYear[] = {365, 366};
constexpr uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

} // namespace

extern "C" {

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return kDaysPerYear[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    vela_check(month >= 1 && month <= 12);
    return kDaysPerMonth[leap_year ? 1 : 0][month - 1];
}

bool datetime_validate_datetime(const DateTime* datetime) {
    vela_check(datetime != nullptr);
    const utz_date_t& d = datetime->date;
    const utz_time_t& t = datetime->time;
    // Has to precede the day test, because datetime_get_days_per_month fails its check on a month
    // outside 1 to 12 instead of returning.
    if (d.month < 1 || d.month > 12)
        return false;
    if (d.dayofmonth < 1 ||
        d.dayofmonth > datetime_get_days_per_month(datetime_is_leap_year(d.year), d.month)) {
        return false;
    }
    return t.hour < 24 && t.minute < 60 && t.second < 60;
}

int64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    vela_check(datetime != nullptr);
    const utz_date_t& d = datetime->date;
    const utz_time_t& t = datetime->time;
    int64_t days = 0;
    for (uint16_t year = kEpochYear; year < d.year; year++)
        days += datetime_get_days_per_year(year);
    bool leap = datetime_is_leap_year(d.year);
    for (uint8_t month = 1; month < d.month; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    // The first of a month adds no whole day: 1 February 1970 gives 31 + 0 days, or 2678400
    // seconds.
    days += d.dayofmonth - 1;
    return days * kSecondsPerDay + t.hour * kSecondsPerHour + t.minute * kSecondsPerMinute +
           t.second;
}

DateTime datetime_timestamp_to_datetime(int64_t timestamp) {
    vela_check(timestamp >= 0);
    DateTime datetime = {};
    int64_t days = timestamp / kSecondsPerDay;
    uint32_t seconds = static_cast<uint32_t>(timestamp % kSecondsPerDay);

    uint16_t year = kEpochYear;
    // Leaves days as a zero-based day of the year: 365 becomes 1971 with 0 left.
    while (days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    // days is below the year's length here, so month stops at 12 at the latest. In a common year
    // 59 becomes 28, then 0: 1 March.
    while (days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }

    datetime.date = utz_date_init(year, month, static_cast<uint8_t>(days + 1));
    datetime.time.hour = static_cast<uint8_t>(seconds / kSecondsPerHour);
    datetime.time.minute = static_cast<uint8_t>((seconds % kSecondsPerHour) / kSecondsPerMinute);
    datetime.time.second = static_cast<uint8_t>(seconds % kSecondsPerMinute);
    return datetime;
}

uint8_t utz_dayofweek(uint16_t y, uint8_t m, uint8_t d) {
    static constexpr uint8_t t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    vela_check(m >= 1 && m <= 12);
    // January and February count towards the year before, which puts the leap day last. For 29
    // February 2024, 29 + 2023 + 505 - 20 + 5 + 3 = 2545 leaves 4, Thursday.
    uint32_t a = m <= 2 ? y - 1u : y;
    // 5 stands for a / 400 over the years this device can show.
    uint32_t weekday = (d + a + a / 4 - a / 100 + 5 + t[m - 1]) % 7;
    return weekday == 0 ? 7 : static_cast<uint8_t>(weekday);
}

utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day) {
    utz_date_t date = {year, month, day, utz_dayofweek(year, month, day)};
    return date;
}

} // extern "C"
