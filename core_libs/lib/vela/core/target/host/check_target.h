/* The crash entry on the simulated device: an ordinary call, as the host has no r0-r11 to keep.
 * Included by core/check.h only.
 * The call passes its own site (a label at the call) as the lr to report: the optimiser merges the
 * crash calls of a function into one, and a return address would then name the same place for
 * every check of that function. */
#pragma once

__attribute__((noreturn)) void __vela_crash_implementation(const char* message, const void* site);
#define __vela_crash(message)                                                                      \
    ({                                                                                             \
        __label__ vela_crash_site;                                                                 \
    vela_crash_site:                                                                               \
        __vela_crash_implementation((const char*)(message), &&vela_crash_site);                    \
    })
