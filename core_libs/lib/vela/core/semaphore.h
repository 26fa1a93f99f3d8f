/* Semaphore: binary (max_count 1) or counting, over a kernel semaphore, with an event-loop link
 * (In: the count is above 0, Out: the count is below max_count).
 * Any thread; acquire (timeout 0 only), release and the counts also from interrupts.
 * acquire returns VelaStatusOk, VelaStatusErrorTimeout (non-zero timeout ran out),
 * VelaStatusErrorResource (timeout 0, count 0) or VelaStatusErrorParameter (non-zero timeout
 * from an interrupt); release returns VelaStatusErrorResource when the count is at max_count.
 * A null semaphore, max_count 0 or below initial_count, allocation from an interrupt and freeing
 * one that a loop watches crash. */
#pragma once

#include <core/common_defines.h>
#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaSemaphore VelaSemaphore;

VelaSemaphore* vela_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/* Not from an interrupt; no loop subscribed. */
void vela_semaphore_free(VelaSemaphore* semaphore);
VelaStatus vela_semaphore_acquire(VelaSemaphore* semaphore, uint32_t timeout);
VelaStatus vela_semaphore_release(VelaSemaphore* semaphore);
uint32_t vela_semaphore_get_count(VelaSemaphore* semaphore);
/* max_count minus the count. */
uint32_t vela_semaphore_get_space(VelaSemaphore* semaphore);

extern const VelaEventLoopContract vela_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
