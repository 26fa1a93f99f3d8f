/* The back display service: the GUI hands it each finished L8 frame of width x height bytes. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BackDisplaySrv BackDisplaySrv;

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
