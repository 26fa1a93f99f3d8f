/* DMA controllers: clocks of GPDMA1 and LPDMA1, and hand-out of GPDMA1 channels 11 down to 0
 * (12..15 are never handed out). Allocation and freeing are for threads and start-up code and run
 * in a critical section. A channel number of 16 or more, or asking the interrupt of a free
 * channel, crashes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <vela_hal_interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_dma_init_early(void);
void vela_hal_dma_deinit_early(void);

/* The highest free channel among 11..0, reset and without interrupt handler; false when none. */
bool vela_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void vela_hal_dma_free_gpdma_channel(uint32_t channel);
VelaHalInterruptId vela_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
