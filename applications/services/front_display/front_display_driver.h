/* The front matrix's frame path: gamma and wire-order tables, the LED driver chips' set-up over
 * OCTOSPI1 (two lines, indirect write) and frame transfers by GPDMA, each started in step with
 * the row scan (front_display_scan.h). One instance, owned by the front display service's
 * thread; the transfer-complete interrupt only counts, lights the rows once, and reports.
 * init and start return false when a transfer never completes (the hardware is then released).
 * Calls out of order (send before init, a second init) are failed checks. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_GAMMA 2.8f

typedef void (*FrontDisplayCallback)(void* context);

/* Brightness 0 gives zeros; above 100 counts as 100. */
void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness);
/* Wire pixel i (0..1151) to frame pixel row * 72 + column. */
void front_display_index_lut_generate(uint16_t* lut);

bool front_display_driver_init(uint8_t initial_brightness);
/* Ten blank frames in step with the scan; the eleventh completion lights the rows. */
bool front_display_driver_start(void);
/* Encodes frame (3456 bytes, copied) and starts its transfer at the next scan cycle. A transfer
 * still under way is a failed check. */
void front_display_driver_send_frame(const uint8_t* frame);
void front_display_driver_set_brightness(uint8_t brightness);
/* Called from the interrupt for every completed transfer after the start-up ones. */
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
void front_display_driver_deinit(void);
/* Completed transfers since init (at most 11), for tests and figures. */
uint32_t front_display_driver_refresh_count(void);

#ifdef __cplusplus
}
#endif
