/* The front display service: the GUI hands it each finished 72 x 16 RGB888 frame. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrontDisplaySrv FrontDisplaySrv;

/* Blocks until the service has taken the frame; the buffer may be reused afterwards. */
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);

#ifdef __cplusplus
}
#endif
