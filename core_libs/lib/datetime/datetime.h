/* Calendar conversion between dates and Unix timestamps (seconds since 1970-01-01 00:00:00, no
 * time zone), leap years and days of the week. Pure functions: any thread or interrupt may call.
 * A timestamp before 1970 given to datetime_timestamp_to_datetime fails vela_check. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t year;
    uint8_t month;      /* 1-12 */
    uint8_t dayofmonth; /* 1-31 */
    uint8_t dayofweek;  /* 1 (Monday) to 7 (Sunday) */
} utz_date_t;

typedef struct {
    uint8_t hour;   /* 0-23 */
    uint8_t minute; /* 0-59 */
    uint8_t second; /* 0-59 */
} utz_time_t;

typedef struct {
    utz_date_t date;
    utz_time_t time;
} utz_datetime_t;

typedef utz_datetime_t DateTime;

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
/* month 1-12 (failed check otherwise) */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/* Fields in range (month, day of that month, hour, minute, second); the day of week and the year
 * are not judged. */
bool datetime_validate_datetime(const DateTime* datetime);

int64_t datetime_datetime_to_timestamp(const DateTime* datetime);
DateTime datetime_timestamp_to_datetime(int64_t timestamp);

/* 1 (Monday) to 7 (Sunday); right for dates from March 2000 to February 2400. */
uint8_t utz_dayofweek(uint16_t y, uint8_t m, uint8_t d);
/* A date with its day of week filled in. */
utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day);

#ifdef __cplusplus
}
#endif
