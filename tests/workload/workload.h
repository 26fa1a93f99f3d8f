/* Loops that run as firmware code, for the tests of computation time and of interrupts taken
 * between basic blocks. Test code itself is not instrumented; these functions are. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns once *flag is non-zero (set by an interrupt handler); the number of polls it took. */
uint32_t workload_spin_on_flag(volatile const uint32_t* flag);
/* Computes for ever (never returns). */
__attribute__((noreturn)) void workload_spin_forever(void);
/* Additive checksum: the sum of the bytes, modulo 2^32. */
uint32_t workload_checksum(const uint8_t* data, size_t size);
/* Returns once the kernel's tick count is at least `until`; the number of polls it took. */
uint32_t workload_spin_until_tick(uint32_t until);

#ifdef __cplusplus
}
#endif
