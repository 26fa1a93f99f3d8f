/* Checks, assertions and the crash: a violated invariant stops the device with a crash report on
 * the log output, then reboots it or halts it for a debugger (vela_crash_handler decides).
 * Any thread or interrupt may crash; the crash never returns. vela_check/vela_assert are always
 * active. vela_crash(NULL) reports "Fatal Error".
 * The crash entry takes the message (or the codes 0, 1, 2) in r12 on the device so that the
 * caller's r0-r11 and lr reach the report unchanged; the host has no such registers and reports
 * zeros for r0-r11 and, as lr, the address of the crash call itself as an offset in the
 * executable (stable from run to run, one per check; the fault data is given the same way). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Crash state, written only on the crash path: the message pointer or code, then r0-r11, lr. */
extern const char* volatile __vela_check_message;
extern uint32_t __vela_check_registers[13];

/* The address stored as fault data when the message is not a text in internal flash. */
extern const char __vela_crash_no_message_text[];

/* The target's policy: true reboots, false halts. */
bool vela_crash_handler(bool debug);

#include "check_target.h"

#define vela_crash(message) __vela_crash(message)

#define vela_assert(condition)                                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            __vela_crash((const char*)1);                                                          \
    } while (0)

#define vela_check(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            __vela_crash((const char*)2);                                                          \
    } while (0)

#ifdef __cplusplus
}
#endif
