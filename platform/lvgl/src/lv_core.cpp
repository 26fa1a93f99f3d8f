// Start-up, tick and delay, the global lock, log lines, assertions and the toolkit's allocation
// (through the C heap, which is the core heap on both targets).
#include "lv_private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Shared state of the toolkit: the display list, default display, callbacks and lock. lv_init and
// lv_deinit zero it as a whole, so a field added here has to be valid as zero bytes.
lv_global_t lv_global;

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.print_cb = print_cb;
}

// The line is built in a stack buffer, so the print callback must not keep the pointer it is
// given.
void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) {
    if (!lv_global.print_cb)
        return;
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    const char* name = level >= 0 && level <= LV_LOG_LEVEL_USER ? names[level] : "?";
    char text[160];
    int used = snprintf(text, sizeof text, "[%s] %s: ", name, func);
    // A header that leaves no room for the newline and terminator is dropped, and the message then
    // starts at byte 0.
    if (used < 0 || (size_t)used >= sizeof text - 2)
        used = 0;
    va_list args;
    va_start(args, format);
    // One byte of the remaining space is held back: a cut message has its terminator at index 158
    // at the latest, so the newline and new terminator still fit at 158 and 159.
    int n = vsnprintf(text + used, sizeof text - 1 - used, format, args);
    va_end(args);
    size_t end = n < 0 ? (size_t)used : strlen(text);
    text[end] = '\n';
    text[end + 1] = '\0';
    lv_global.print_cb(level, text);
}

void lv_assert_failed(const char* expr) {
    lv_log_add(
        LV_LOG_LEVEL_ERROR, "lv_assert", "Asserted at expression: %s (%s)", expr, "LVGL Assert");
    abort();
}

void* lv_malloc(size_t size) {
    // malloc(0) may return null, which the assertion would take for exhausted memory, so one byte
    // is requested instead.
    void* p = malloc(size ? size : 1);
    LV_ASSERT_NULL(p);
    return p;
}

void* lv_zalloc(size_t size) {
    void* p = lv_malloc(size);
    memset(p, 0, size);
    return p;
}

void lv_free(void* p) {
    free(p);
}

void lv_init(void) {
    if (lv_global.initialized)
        return;
    // This also clears the log, tick and delay callbacks, so they have to be registered after
    // lv_init.
    memset(&lv_global, 0, sizeof lv_global);
    lv_mutex_init(&lv_global.lock);
    lv_global.initialized = true;
    lv_anim_core_init();
    lv_draw_sw_thread_init();
}

bool lv_is_initialized(void) {
    return lv_global.initialized;
}

void lv_deinit(void) {
    if (!lv_global.initialized)
        return;
    // Each delete unlinks the head of the list, which ends the loop. Displays go before the timer
    // core because deleting one also deletes its refresh timer.
    while (lv_global.displays)
        lv_display_delete(lv_global.displays);
    lv_anim_core_deinit();
    lv_image_decoder_core_deinit();
    lv_timer_core_deinit();
    lv_mutex_delete(&lv_global.lock);
    memset(&lv_global, 0, sizeof lv_global);
}

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}

uint32_t lv_tick_get(void) {
    return lv_global.tick_cb ? lv_global.tick_cb() : 0;
}

// With prev_tick 0xFFFFFFF0 and a current tick of 0x10 the result is 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    return lv_tick_get() - prev_tick; // unsigned: right across the wrap
}

void lv_delay_ms(uint32_t ms) {
    if (lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    if (!lv_global.tick_cb)
        return; // no clock: a busy wait would never end
    while (lv_tick_elaps(start) < ms) {
    }
}

void lv_lock(void) {
    LV_ASSERT(lv_mutex_lock(&lv_global.lock) == LV_RESULT_OK);
}

void lv_unlock(void) {
    LV_ASSERT(lv_mutex_unlock(&lv_global.lock) == LV_RESULT_OK);
}

// ---- geometry ----

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

// Both edges belong to the area: x1 = 10 and x2 = 19 give 10, while x2 = x1 - 1 gives 0.
int32_t lv_area_get_width(const lv_area_t* area) {
    return area->x2 - area->x1 + 1;
}

int32_t lv_area_get_height(const lv_area_t* area) {
    return area->y2 - area->y1 + 1;
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    int32_t w = lv_area_get_width(area), h = lv_area_get_height(area);
    return w > 0 && h > 0 ? (uint32_t)w * (uint32_t)h : 0;
}

// The result is built in a local, so res may be the same object as a or b; the clipping code
// relies on that. When false is returned, res holds an inverted area and must not be drawn.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a, const lv_area_t* b) {
    lv_area_t r;
    r.x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    r.y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    r.x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    r.y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// Gives the smallest box around both areas, which can include pixels that belong to neither.
void lv_area_join(lv_area_t* res, const lv_area_t* a, const lv_area_t* b) {
    lv_area_t r;
    r.x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    r.y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    r.x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    r.y2 = a->y2 > b->y2 ? a->y2 : b->y2;
    *res = r;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 &&
           inner->y2 <= outer->y2;
}

bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* p) {
    return p->x >= area->x1 && p->x <= area->x2 && p->y >= area->y1 && p->y <= area->y2;
}

int32_t lv_pct(int32_t x) {
    if (x > LV_PCT_POS_MAX)
        x = LV_PCT_POS_MAX;
    if (x < -LV_PCT_POS_MAX)
        x = -LV_PCT_POS_MAX;
    // Negative percentages sit above the positive ones (1001 ... 2000).
    return LV_COORD_TYPE_SPECIAL | (x < 0 ? LV_PCT_POS_MAX - x : x);
}

bool lv_coord_is_pct(int32_t c) {
    // Special values above twice the percentage maximum are left for other meanings.
    return LV_COORD_IS_SPECIAL(c) && (c & ~LV_COORD_TYPE_SPECIAL) <= 2 * LV_PCT_POS_MAX;
}

int32_t lv_coord_get_pct(int32_t c) {
    int32_t v = c & ~LV_COORD_TYPE_SPECIAL;
    // Undoes lv_pct: with a maximum of 1000, -50 is stored as 1050 and comes back as 1000 - 1050 =
    // -50.
    return v > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - v : v;
}

// ---- colour ----

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

lv_color_t lv_color_hex(uint32_t rgb) {
    return lv_color_make((uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb);
}

lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}

lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights add up to 256, so white stays 255 after the shift.
    return (uint8_t)((77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}

uint8_t lv_color_mix_8(uint8_t fg, uint8_t bg, lv_opa_t mix) {
    if (mix >= LV_OPA_MAX)
        return fg;
    if (mix <= LV_OPA_MIN)
        return bg;
    // The weights add up to 255 but the shift divides by 256, so results round down: 255 over 0 at
    // mix 128 gives 32640 >> 8 = 127. The early returns keep the two ends exact.
    return (uint8_t)((fg * (uint32_t)mix + bg * (uint32_t)(255 - mix)) >> 8);
}

lv_color_t lv_color_mix(lv_color_t fg, lv_color_t bg, lv_opa_t mix) {
    return lv_color_make(
        lv_color_mix_8(fg.red, bg.red, mix),
        lv_color_mix_8(fg.green, bg.green, mix),
        lv_color_mix_8(fg.blue, bg.blue, mix));
}

uint32_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
    case LV_COLOR_FORMAT_RGB888:
        return 3;
    case LV_COLOR_FORMAT_L8:
        return 1;
    default:
        // Zero marks a format that cannot be drawn to; lv_display_set_color_format rejects it.
        return 0;
    }
}

} // extern "C"
