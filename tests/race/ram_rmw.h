/* A read-modify-write of RAM in firmware code, for the race tests: the load and the store of
 * each increment sit in one basic block, so only an interrupt taken between firmware memory
 * accesses can split it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adds 1 to *word `times` times, one load and one store each. */
void race_ram_increment(volatile uint32_t* word, uint32_t times);

#ifdef __cplusplus
}
#endif
