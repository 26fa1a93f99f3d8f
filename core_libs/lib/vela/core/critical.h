/* Short critical sections usable anywhere: from an interrupt (or with interrupts masked) they
 * raise the kernel's interrupt mask, in a thread with the kernel running they use the kernel's
 * nesting critical section, and before the scheduler starts they disable interrupts (and do not
 * nest there: leaving one enables interrupts). Enter and exit must pair on the same flow. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm; /* the interrupt mask saved when entered from an interrupt */
    bool from_isr;
    bool kernel_running;
} __VelaCriticalInfo;

__VelaCriticalInfo __vela_critical_enter(void);
void __vela_critical_exit(__VelaCriticalInfo info);

#define VELA_CRITICAL_ENTER() __VelaCriticalInfo __vela_critical_info = __vela_critical_enter()
#define VELA_CRITICAL_EXIT() __vela_critical_exit(__vela_critical_info)

#ifdef __cplusplus
}
#endif
