/* Inside the crash path: the target-independent report and the target's entry and halt. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vela_hal_interrupt.h>

/* The hardware layer's flash bounds, fault data, reset and debug hold. */
#include <vela_hal_debug.h>
#include <vela_hal_flash.h>
#include <vela_hal_nvm.h>
#include <vela_hal_power.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After the entry saved message and registers: report, then reboot or halt. */
__attribute__((noreturn)) void __vela_crash_report(void);
/* Loads the saved r0-r11 back (device) and stops for good: breakpoint and WFI with a debugger,
 * WFI without. */
__attribute__((noreturn)) void __vela_crash_halt(bool debug);

#ifdef __cplusplus
}
#endif
