/* Hardware bring-up in the system's start-up order. vela_hal_init_early runs once on the reset
 * flow before the scheduler; vela_hal_init once on the "Init" thread; vela_hal_deinit_early
 * undoes the early part before a jump to another image. Each step's own failures behave as that
 * module states (most misuse crashes; the USB and audio starts log and carry on). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_init_early(void);
void vela_hal_deinit_early(void);
void vela_hal_init(void);

#ifdef __cplusplus
}
#endif
