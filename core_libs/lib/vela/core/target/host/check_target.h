/* The crash entry on the simulated device: an ordinary call, as the host has no r0-r11 to keep.
 * Included by core/check.h only. */
#pragma once

__attribute__((noreturn)) void __vela_crash_implementation(const char* message);
#define __vela_crash(message) __vela_crash_implementation((const char*)(message))
