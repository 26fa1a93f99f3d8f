/* The real-time clock: calendar time with milliseconds on the RTC, clocked by the 32.768 kHz LSE,
 * kept across resets while the backup domain has power.
 * vela_hal_rtc_init_early runs before the scheduler, vela_hal_rtc_init once on the start-up
 * thread. Reading and setting the clock are for threads only (a failed check from an interrupt);
 * setting with a null argument is a failed check; shadow registers that never synchronise within
 * one second crash "RTC sync timeout: RS flag not set in time". Years 2000 to 2099 only. */
#pragma once

#include <datetime/datetime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DateTime dt;
    uint16_t millis; /* 0-999 */
} DateTimeMs;

/* Value of TAMP backup register 0 once the clock has been set up. */
#define VELA_HAL_RTC_BKP0_MAGIC 4337u

void vela_hal_rtc_init_early(void);
void vela_hal_rtc_deinit_early(void);
void vela_hal_rtc_init(void);

DateTimeMs vela_hal_rtc_get_datetime(void);
void vela_hal_rtc_set_datetime(const DateTimeMs* datetime);
/* Seconds since 1970-01-01 00:00:00 of the calendar part of the clock. */
int64_t vela_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
