/* Stream buffer: bytes from one writer to one reader over a kernel stream buffer with a trigger
 * level, with an event-loop link (In: a write left at least trigger_level bytes stored, and the
 * loop's level is "a byte is stored"; Out: a read freed space).
 * One writer and one reader at a time, threads or interrupts (from an interrupt nothing waits).
 * Returns byte counts (0 after a timeout). A null buffer, size 0, a trigger level above size and
 * freeing one that a loop watches crash. */
#pragma once

#include <core/common_defines.h>
#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaStreamBuffer VelaStreamBuffer;

/* Holds up to size bytes; a reader blocked in receive wakes once trigger_level bytes are stored. */
VelaStreamBuffer* vela_stream_buffer_alloc(size_t size, size_t trigger_level);
void vela_stream_buffer_free(VelaStreamBuffer* stream_buffer);
/* Writes what fits within timeout; returns the bytes written. */
size_t vela_stream_buffer_send(
    VelaStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
/* Reads up to length bytes, waiting up to timeout for the trigger level; returns the bytes read. */
size_t vela_stream_buffer_receive(
    VelaStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t vela_stream_buffer_bytes_available(VelaStreamBuffer* stream_buffer);

extern const VelaEventLoopContract vela_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
