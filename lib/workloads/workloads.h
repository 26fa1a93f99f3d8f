/* Small firmware workloads of known shape (checksums, zlib's inflate, a copy, the formatter, heap
 * churn, task switches), the same code on the emulated board and on the simulated device, so that
 * the instructions the emulator counts and the cycles the simulator charges describe the same work.
 * The callers time them; these functions only do the work. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fletcher-16 over size bytes: (sum2 << 8) | sum1, both modulo 255. */
uint32_t workloads_fletcher16(const uint8_t* data, size_t size);
/* CRC-32 (reflected, polynomial 0xEDB88320, initial and final inversion) over size bytes, one
 * lookup in a table of 256 per byte. */
uint32_t workloads_crc32(const uint8_t* data, size_t size);
/* zlib's inflate of a built-in sample (4096 B of text in the zlib format, make_inflate_sample.py)
 * into out, in one call: initialise, inflate to the end, release. The bytes produced, or -1 when
 * the stream did not end within size bytes or inflate failed. */
long workloads_inflate(uint8_t* out, size_t size);
/* memcpy of size bytes. */
void workloads_copy(void* target, const void* source, size_t size);
/* `count` times snprintf(text, size, "%s %d %5u %08lx", "ab", -i, 42u, 0xbeefUL), i = 0.. */
void workloads_format(char* text, size_t size, int count);
/* memset of size bytes to value. */
void workloads_fill(void* target, int value, size_t size);
/* strlen of text. */
size_t workloads_length(const char* text);
/* strcmp of a and b. */
int workloads_compare(const char* a, const char* b);
/* `count` times numerator / divisor + numerator % divisor in 64 bits, summed; both operands are
 * read anew each time, so that every turn divides. */
uint64_t workloads_divide(uint64_t numerator, uint32_t divisor, int count);
/* 100 allocations of 16 + (i % 7) * 24 bytes, then frees of the even ones, then the odd ones.
 * False when an allocation failed. */
bool workloads_heap_churn(void);
/* Starts the partner task (same priority as the caller) that answers each notify with one. */
void workloads_ping_start(void);
/* `count` round trips to the partner: notify it, wait for its answer. */
void workloads_ping(int count);

#ifdef __cplusplus
}
#endif
