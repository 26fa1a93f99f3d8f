/* Operating-system hooks of the hardware layer: start-up note, the SysTick handler that drives
 * the kernel tick once the scheduler runs (ignored before). The idle sleep belongs to the kernel's
 * port. vela_hal_os_init from the reset flow; vela_hal_os_tick from the SysTick interrupt. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_os_init(void);
void vela_hal_os_tick(void);

/* Vector-table entry of the SysTick exception. */
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif
