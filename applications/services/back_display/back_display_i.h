/* The back display service's own state and events (its sources and tests only). */
#pragma once

#include "back_display.h"

#include <core/event_loop.h>
#include <core/mutex.h>
#include <ssd1320.h>

#include <stddef.h>

#define BACK_DISPLAY_WIDTH 160u
#define BACK_DISPLAY_HEIGHT 80u
#define BACK_DISPLAY_CONTRAST_DEFAULT 25u

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateGamma = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    VelaEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_BYTES];
    VelaMutex* buffers_mutex;  /* send_buffer, draw_buffer, dirty */
    uint8_t* send_buffer;      /* next written to the panel; the service thread's only */
    uint8_t* draw_buffer;      /* being filled by back_display_draw */
    bool dirty;                /* send_buffer holds a frame not yet written */
    VelaMutex* property_mutex; /* gamma_table, sensor_contrast, sleep_holders */
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    size_t sleep_holders;
};

/* Packs a width x height luminance frame: pixel 2i in the low nibble of byte i, 2i + 1 in the
 * high one, each the top four bits of its luminance. */
void back_display_pack(uint8_t* packed, const uint8_t* luminance);

/* Start-up on the service thread (panel initialised, tearing interrupt armed, record published),
 * and one wake-up's events in their order. */
BackDisplaySrv* back_display_alloc(void);
void back_display_handle_events(uint32_t events, void* context);
