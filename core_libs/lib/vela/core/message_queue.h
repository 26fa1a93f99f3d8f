/* Message queue: fixed-size messages copied in and out, first in first out, over a kernel queue,
 * with an event-loop link (In: a message is queued, Out: a slot is free).
 * Any thread; put, get and the counts also from interrupts (there: timeout 0, never waits).
 * "From an interrupt" here also means interrupts masked while the scheduler runs.
 * Returns VelaStatusOk, VelaStatusErrorTimeout (nothing within a non-zero timeout),
 * VelaStatusErrorResource (nothing with timeout 0) or VelaStatusErrorParameter (null message,
 * or a non-zero timeout from an interrupt). A null queue, zero sizes, allocation from an
 * interrupt and freeing a queue that a loop watches crash. */
#pragma once

#include <core/common_defines.h>
#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaMessageQueue VelaMessageQueue;

/* msg_count and msg_size non-zero; not from an interrupt. */
VelaMessageQueue* vela_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
/* Not from an interrupt; no loop subscribed. */
void vela_message_queue_free(VelaMessageQueue* queue);
/* Copies msg_size bytes to the back, waiting up to timeout ticks for space. */
VelaStatus vela_message_queue_put(VelaMessageQueue* queue, const void* msg, uint32_t timeout);
/* Copies the oldest message out, waiting up to timeout ticks for one. */
VelaStatus vela_message_queue_get(VelaMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t vela_message_queue_get_count(VelaMessageQueue* queue);
uint32_t vela_message_queue_get_space(VelaMessageQueue* queue);

extern const VelaEventLoopContract vela_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
