/* Inside the crash path: the target-independent report and the target's entry and halt. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vela_hal_interrupt.h>

/* The hardware layer's flash bounds, fault data, reset and debug hold. */
#if __has_include(<vela_hal_flash.h>)
#include <vela_hal_flash.h>
#else
#ifdef __cplusplus
extern "C" {
#endif
size_t vela_hal_flash_get_base(void);
size_t vela_hal_flash_get_free_end_address(void);
#ifdef __cplusplus
}
#endif
#endif
#if __has_include(<vela_hal_nvm.h>)
#include <vela_hal_nvm.h>
#else
#ifdef __cplusplus
extern "C" {
#endif
void vela_hal_nvm_set_fault_data(uint32_t data);
#ifdef __cplusplus
}
#endif
#endif
#if __has_include(<vela_hal_power.h>)
#include <vela_hal_power.h>
#else
#ifdef __cplusplus
extern "C" {
#endif
__attribute__((noreturn)) void vela_hal_power_reset(void);
#ifdef __cplusplus
}
#endif
#endif
#if __has_include(<vela_hal_debug.h>)
#include <vela_hal_debug.h>
#else
#ifdef __cplusplus
extern "C" {
#endif
void vela_hal_debug_enable(void);
#ifdef __cplusplus
}
#endif
#endif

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
