/* The front display service (record "front_display"): takes frames of the 72 x 16 LED matrix
 * (3456 bytes, pixels of blue, green, red, row-major), keeps the last one and shows it through
 * its gamma table; follows the power service to light the panel once the battery is ready.
 * Client functions are for threads (never an interrupt): each posts a request, waiting without
 * limit for queue space, and returns once the service has taken it (a drawn frame is copied, so
 * the buffer may be reused at once). A null service or frame crashes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef struct {
    uint8_t val; /* percent, 0 to 100 */
} FrontDisplayBrightness;

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness);
void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked);
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep);

int32_t front_display_srv(void* p);

#ifdef __cplusplus
}
#endif
