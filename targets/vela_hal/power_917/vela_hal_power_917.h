/* Reset of the SiWx917 co-processor through its reset line (PA4, gpio_917_rst) and boot-select
 * line (PC7, gpio_917_swo): into its application, or into its boot loader. Threads only (it
 * sleeps for its delays: 20 ms, plus 150 ms into the boot loader); both lines are released
 * (analog) when it returns. Also whether the device may sleep: any thread or interrupt. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_power_reset_917(bool to_dfu);

/* True while nothing holds the device awake (no holder exists in this system). */
bool vela_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
