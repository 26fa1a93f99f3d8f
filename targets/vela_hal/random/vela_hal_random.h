/* The hardware random generator. vela_hal_random_init runs once on the Init thread (it also
 * seeds the C library's generator); vela_hal_random_get is for threads (it takes a mutex) and
 * waits for a value, recovering from clock and seed errors by itself. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_random_init(void);
uint32_t vela_hal_random_get(void);

#ifdef __cplusplus
}
#endif
