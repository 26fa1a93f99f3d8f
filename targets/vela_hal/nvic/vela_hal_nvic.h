/* Enabling an interrupt line at the system's common priority (pre-emption 10, sub-priority 0 in
 * the current grouping). Any thread or start-up code. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_nvic_enable(int32_t irq);

#ifdef __cplusplus
}
#endif
