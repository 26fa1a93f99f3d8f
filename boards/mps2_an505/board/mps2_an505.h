/* The emulated board's own layer (qemu-system-arm -M mps2-an505, a Cortex-M33 run in secure
 * state): UART0 for the log, the exit of a test image through the emulator's semihosting.
 * Everything else the core asks of the hardware layer lives in mps2_an505_hal.cpp. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* UART0 (secure alias of the expansion APB block), polled: usable from any context, also with
 * interrupts masked. */
void mps2_an505_uart_init(void);
void mps2_an505_uart_write(const uint8_t* data, size_t size);

/* Ends the emulation with this exit status (semihosting); without semihosting it halts. */
__attribute__((noreturn)) void mps2_an505_exit(int status);

#ifdef __cplusplus
}
#endif
