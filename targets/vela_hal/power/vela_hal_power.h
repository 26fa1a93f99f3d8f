/* Power and reset of the microcontroller. vela_hal_power_reset resets it at once (the system
 * reset request) and never returns; any thread or interrupt, the crash path included. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void vela_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
