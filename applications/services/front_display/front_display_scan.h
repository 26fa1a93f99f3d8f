/* The front matrix's row scan, all in hardware: TIM5 paces the lines (its update is the trigger
 * output), TIM8 gives one grayscale-clock burst per line, SPI2 shifts each line's select byte
 * into the row shift registers from a circular GPDMA linked list over a 24-entry table. For the
 * frame path it also arms a one-shot synchronisation: at the end of the next full scan cycle the
 * scan timer's channel-1 compare interrupt calls the sync callback (interrupt context).
 * Thread calls from the front display service only; out-of-order calls are failed checks. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayScanSync)(void* context);

void front_display_scan_init(void);
void front_display_scan_start(void);
/* true: the row table lights the lines; false: every entry 0x20 (no line). */
void front_display_scan_output_enable(bool enable);
void front_display_scan_deinit(void);
/* Any context: the next completed scan cycle, then compare 1, calls sync once. */
void front_display_scan_sync_arm(FrontDisplayScanSync sync, void* context);
/* Any context: an armed synchronisation is dropped. */
void front_display_scan_sync_cancel(void);

#ifdef __cplusplus
}
#endif
