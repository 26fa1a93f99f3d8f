/* Execution contexts for firmware threads on the simulated CPU (used by the kernel's host port).
 * A context is a host stack with its own flow of control; switching is cooperative and
 * deterministic. The firmware's own stack buffer (allocated on the core heap with the design's
 * size) is not executed on: a host stack is larger, as host code needs more room. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimContext SimContext;

/* A context that will run entry(arg) when first switched to; entry must never return. */
SimContext* sim_context_create(void (*entry)(void* arg), void* arg, const char* name);
/* Frees a context that is not the current one. */
void sim_context_destroy(SimContext* context);
/* Switches from the current flow to `to`; returns when something switches back. Allowed from
 * thread mode (starting the first task) and from the PendSV handler, as on the device: the
 * exception state (IPSR, active handlers) belongs to the context and is switched with it, so a
 * context resumed inside its PendSV handler returns from it to thread mode, and a new context
 * starts in thread mode. Never from another handler. */
void sim_context_switch(SimContext* to);
/* The running context (never null: the firmware's reset flow, which runs main(), is a context
 * of its own, created by sim::boot_run(); the caller of boot_run() is never a firmware flow). */
SimContext* sim_context_current(void);
/* Bytes of the context's host stack never touched so far (the host stack high-water mark). */
size_t sim_context_stack_unused(const SimContext* context);
size_t sim_context_stack_size(const SimContext* context);

/* Called by the kernel's idle task: nothing can run until an interrupt. Jumps device time to the
 * next event, fires it and takes the interrupts it raised; returns after at least one interrupt
 * handler ran (or ends the boot when no event is left: EndReason::Idle). */
void sim_cpu_idle(void);

/* Tickless idle (the kernel's host port). When the CPU sleeps (WFI/WFE) in thread mode, it asks
 * ticks_to_skip() how many SysTick interrupts it may leave untaken; up to that many wraps then
 * only set COUNTFLAG. Before the sleep ends or any handler runs, skipped(n) is called in the
 * sleeping flow with the number left untaken (n > 0); a wrap at the very instant of the wake is
 * taken as an interrupt instead, as it would be behind a same-time interrupt. Null: off. The
 * setting cpu.tickless_idle=0 turns it off as well. */
void sim_cpu_set_tickless(uint32_t (*ticks_to_skip)(void), void (*skipped)(uint32_t ticks));

/* PendSV: the kernel asks for a context switch. The simulated CPU calls the PendSV handler
 * of the vector table at the next point where no other handler is active and PRIMASK/BASEPRI
 * allow it. */
void sim_cpu_pend_sv(void);

/* The firmware's vector table (as on the device: [0] initial stack, [1] reset, then the
 * exceptions and lines in order). Registered by the host start-up before main. */
void sim_cpu_set_vector_table(void (*const* table)(void), size_t entries);

/* The host start-up's reset handler calls this where the device calls main(): when the boot has
 * a test entry (sim::BootOptions::entry) it runs it and returns 1, otherwise returns 0. */
int sim_boot_run_entry(void);

#ifdef __cplusplus
}
#endif
