/* The back display service ("BackDisplaySrv", record "back_display"): takes 160 x 80 frames of
 * 8-bit luminance, keeps the newest packed to 4 bits per pixel, and writes it to the panel when
 * the panel signals the start of its refresh (tearing-effect line), so that a frame is never
 * written while it is being shown. Any thread may call the functions below on the record's handle;
 * none waits for the panel. A null handle, frame or table crashes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

typedef struct {
    uint8_t val;
} BackDisplayContrast;

typedef uint8_t BackDisplayGammaTable[15];

/* Service thread body: never returns. */
int32_t back_display_srv(void* arg);

uint32_t back_display_get_width(void);  /* 160 */
uint32_t back_display_get_height(void); /* 80 */

/* data: width x height bytes of luminance, row-major. Packs it (top four bits of each pixel)
 * and returns; a newer frame drawn before the panel's next refresh replaces it. */
void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast);
void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table);
/* Each true asks the panel to sleep, each false takes one such request back. */
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);

#ifdef __cplusplus
}
#endif
