/* Debug access in low-power modes: keep (or stop keeping) the debug connection alive in Stop
 * and Standby (DBGMCU CR DBG_STOP and DBG_STANDBY). Any thread or interrupt, the crash path
 * included; nothing crashes. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_debug_enable(void);
void vela_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
