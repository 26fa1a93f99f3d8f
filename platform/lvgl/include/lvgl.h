/* The graphics toolkit: core types, timers and animations, objects with classes, events, styles
 * and themes, flex layout and alignment, displays in direct render mode and rectangle drawing.
 * Not thread-safe: every call runs on the thread that drives lv_timer_handler or with lv_lock()
 * held (the timer handler takes it itself). Objects, styles and timers are owned by the caller
 * that created them; an object owns its children. Misuse (null objects, a second buffer, a
 * render mode other than direct, a buffer too small for the display) fails an LV_ASSERT: the
 * line "Asserted at expression: EXPR (LVGL Assert)" is logged and the program aborts.
 * Colours: lv_color_t holds 8-bit red, green, blue; an L8 pixel is (77 R + 151 G + 28 B) >> 8.
 * Blending: dest' = (src * opa + dest * (255 - opa)) >> 8, with opa >= LV_OPA_MAX taking src and
 * opa <= LV_OPA_MIN keeping dest (white at opacity 51 over black gives 50).
 * Names not listed in platform/lvgl/README.md as built do not exist yet. */
#pragma once

#include "lv_os.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results, logging, assertions, memory -------------------------------------------------- */

typedef enum { LV_RESULT_INVALID = 0, LV_RESULT_OK } lv_result_t;

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/* One line "[Level] func: text\n" to the registered callback (none: dropped). */
void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __func__, __VA_ARGS__)

__attribute__((noreturn)) void lv_assert_failed(const char* expr);
#define LV_ASSERT(expr)                                                                            \
    do {                                                                                           \
        if (!(expr))                                                                               \
            lv_assert_failed(#expr);                                                               \
    } while (0)
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != NULL)

void* lv_malloc(size_t size);
void* lv_zalloc(size_t size);
void lv_free(void* p);

/* ---- start-up, tick, delay, lock ----------------------------------------------------------- */

void lv_init(void);
bool lv_is_initialized(void);
/* Forgets every display, object, timer and animation (frees them). */
void lv_deinit(void);

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);

/* The toolkit's one global lock (an lv_mutex_t of the OS layer, lv_os.h). */
void lv_lock(void);
void lv_unlock(void);

/* ---- geometry -------------------------------------------------------------------------------- */

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
/* Intersection into res; false (res undefined) when the areas do not overlap. */
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a, const lv_area_t* b);
void lv_area_join(lv_area_t* res, const lv_area_t* a, const lv_area_t* b);
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* p);

/* Sizes: plain pixels, lv_pct(-1000 ... 1000) of the parent's content, or LV_SIZE_CONTENT. */
#define LV_COORD_TYPE_SPECIAL (1 << 29)
#define LV_COORD_IS_SPECIAL(c) (((c)&LV_COORD_TYPE_SPECIAL) != 0)
#define LV_SIZE_CONTENT (LV_COORD_TYPE_SPECIAL | 2001)
#define LV_PCT_POS_MAX 1000
int32_t lv_pct(int32_t x);
bool lv_coord_is_pct(int32_t c);
int32_t lv_coord_get_pct(int32_t c);

/* ---- colour and opacity ---------------------------------------------------------------------- */

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef uint8_t lv_opa_t;
#define LV_OPA_TRANSP 0
#define LV_OPA_0 0
#define LV_OPA_10 25
#define LV_OPA_20 51
#define LV_OPA_30 76
#define LV_OPA_40 102
#define LV_OPA_50 127
#define LV_OPA_60 153
#define LV_OPA_70 178
#define LV_OPA_80 204
#define LV_OPA_90 229
#define LV_OPA_100 255
#define LV_OPA_COVER 255
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_hex(uint32_t rgb);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
/* (77 R + 151 G + 28 B) >> 8 */
uint8_t lv_color_luminance(lv_color_t c);
/* fg over bg at opacity mix (the rule in the header comment), per channel. */
lv_color_t lv_color_mix(lv_color_t fg, lv_color_t bg, lv_opa_t mix);
uint8_t lv_color_mix_8(uint8_t fg, uint8_t bg, lv_opa_t mix);

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
} lv_color_format_t;

/* Bytes per pixel of the formats a display can have (RGB888 3, L8 1); 0 for the others. */
uint32_t lv_color_format_get_size(lv_color_format_t cf);

/* ---- timers -------------------------------------------------------------------------------- */

typedef struct lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

/* Runs cb every period ms from the timer handler; repeat count -1 (default) runs for ever, N
 * runs N times and then deletes the timer. */
lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
/* Runs the timer at the next lv_timer_handler, whatever its period. */
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
bool lv_timer_get_paused(lv_timer_t* timer);
/* Runs the due timers with lv_lock() held; returns the ms until the next one is due. */
uint32_t lv_timer_handler(void);
/* For a fixed cadence: runs lv_timer_handler only once the time it last returned has passed. */
void lv_timer_periodic_handler(void);

/* ---- animations ---------------------------------------------------------------------------- */

typedef struct lv_anim_t lv_anim_t;
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu
#define LV_ANIM_RESOLUTION 1024
/* The animations' own timer period in ms. */
#define LV_DEF_REFR_PERIOD 33

struct lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_path_cb_t path_cb;
    lv_anim_completed_cb_t completed_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    int32_t act_time; /* negative while delayed */
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    uint32_t last_timer_run;
    void* user_data;
    lv_anim_t* next;
};

typedef enum { LV_ANIM_OFF = 0, LV_ANIM_ON } lv_anim_enable_t;

void lv_anim_init(lv_anim_t* a);
void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
/* Copies the template into the running list, replacing a running one of the same var and exec
 * callback, and applies the start value at once. Returns the running copy. */
lv_anim_t* lv_anim_start(const lv_anim_t* a);
/* Deletes the running animations of var with exec_cb (NULL: any); true if one was deleted. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint32_t lv_anim_count_running(void);
int32_t lv_anim_path_linear(const lv_anim_t* a);
/* The cubic Bezier of CSS "ease-out": control points (0, 0), (0.58, 1) in (time, progress). */
int32_t lv_anim_path_ease_out(const lv_anim_t* a);

/* ---- fonts ---------------------------------------------------------------------------------
 * A font answers, per Unicode letter, a glyph: its box (box_w x box_h pixels, placed ofs_x right
 * of the pen and ofs_y above the base line), its advance and its bitmap. A letter the font lacks
 * is looked up in its fallback. The compiled text-font format (lv_font_fmt_txt_*) keeps glyph
 * bitmaps of 1 bit per pixel packed row after row without padding, most significant bit first;
 * a font of 2, 4 or 8 bits per pixel packs its pixels the same way, each an opacity from 0 to
 * the largest value. The advance of a letter followed by letter_next includes their kerning. */

typedef struct lv_font_t lv_font_t;

typedef struct {
    const lv_font_t* resolved_font; /* the font (or fallback) that has the glyph */
    uint16_t adv_w;                 /* whole pixels */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint8_t bpp;
    uint32_t gid; /* the glyph id in resolved_font */
} lv_font_glyph_dsc_t;

struct lv_font_t {
    bool (*get_glyph_dsc)(
        const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);
    int32_t line_height;
    int32_t base_line; /* pixels from the bottom of the line to the base line */
    const void* dsc;   /* the format's own data (lv_font_fmt_txt_dsc_t for compiled fonts) */
    const lv_font_t* fallback;
    void* user_data;
};

/* False (dsc zeroed) when neither the font nor its fallbacks have the letter. */
bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

typedef struct {
    uint32_t bitmap_index; /* first byte of the glyph in glyph_bitmap */
    uint32_t adv_w;        /* 1/16 pixels */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, /* range_start + i -> glyph_id_start + i */
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,  /* range_start + unicode_list[i] -> glyph_id_start + i */
    /* range_start + i -> glyph_id_start + ((uint8_t*)glyph_id_ofs_list)[i]; 0 past i = 0: none */
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    /* range_start + unicode_list[i] -> glyph_id_start + ((uint16_t*)glyph_id_ofs_list)[i] */
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list; /* sorted; SPARSE_TINY only */
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
    const void* glyph_id_ofs_list; /* the FULL types only */
} lv_font_fmt_txt_cmap_t;

/* Kerning by pairs: pair_cnt (left, right) glyph ids sorted by left then right, one byte each
 * (glyph_ids_size 0) or two (1), and a value per pair. */
typedef struct {
    const void* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt;
    uint8_t glyph_ids_size;
} lv_font_fmt_txt_kern_pair_t;

/* Kerning by classes: class 0 of a glyph means none; the value of left class l and right class
 * r (both from 1) is class_pair_values[(l - 1) * right_class_cnt + (r - 1)]. */
typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;  /* by glyph id */
    const uint8_t* right_class_mapping; /* by glyph id */
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc; /* [0] is reserved: glyph ids start at 1 */
    uint32_t glyph_count;                         /* entries of glyph_dsc, the reserved one too */
    const lv_font_fmt_txt_cmap_t* cmaps;
    uint16_t cmap_num;
    uint8_t bpp; /* 1, 2, 4 or 8 */
    /* Kern values are 1/16 pixels times kern_scale / 16 (a lv_font_fmt_txt_kern_pair_t, or with
     * kern_classes 1 a lv_font_fmt_txt_kern_classes_t); NULL: no kerning. */
    const void* kern_dsc;
    uint16_t kern_scale;
    uint8_t kern_classes;
} lv_font_fmt_txt_dsc_t;

/* The callbacks of a compiled text font. */
bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc);

/* ---- objects, classes, events -------------------------------------------------------------- */

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_theme_t lv_theme_t;

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL,
    LV_EVENT_SCROLL_END,
    LV_EVENT_GET_SELF_SIZE, /* param: lv_point_t* to fill with the content size of the object */
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_LAST
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT = 0,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
} lv_obj_class_theme_inheritable_t;

struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;  /* 0: take the base class's */
    int32_t height_def; /* 0: take the base class's */
    uint32_t editable : 2;
    uint32_t theme_inheritable : 1;
    uint32_t instance_size; /* bytes of the object; 0: the base class's */
};

extern const lv_obj_class_t lv_obj_class;

typedef enum {
    LV_OBJ_FLAG_HIDDEN = 1u << 0,
    LV_OBJ_FLAG_CLICKABLE = 1u << 1,
    LV_OBJ_FLAG_SCROLLABLE = 1u << 4,
    LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 18,
    LV_OBJ_FLAG_FLOATING = 1u << 19,
} lv_obj_flag_t;

typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO
} lv_scrollbar_mode_t;

typedef uint32_t lv_part_t;
typedef uint32_t lv_style_selector_t;
#define LV_PART_MAIN 0x000000u
#define LV_PART_SCROLLBAR 0x010000u
#define LV_PART_INDICATOR 0x020000u
#define LV_STATE_DEFAULT 0x0000u

lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Allocates an object of class_p (zeroed, instance_size bytes) under parent; nothing more. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
/* Runs the constructors (base first), applies the display's theme, sends LV_EVENT_CREATE to the
 * object and to the display's creation hooks, LV_EVENT_CHILD_CREATED to the parent. */
void lv_obj_class_init_obj(lv_obj_t* obj);
/* Deletes obj with all its children (deepest first; destructors from the object's own class to
 * the base); running animations of the object are deleted with it. */
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* class_p or one of its ancestors is obj's class. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx); /* negative: from the end */
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, uint32_t flags);
void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flags);
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flags);
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(const lv_obj_t* obj);

/* Events: the class handlers first (the object's class, which passes on to its base through
 * lv_obj_event_base), then the object's callbacks in the order added. */
void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param);
/* Removes every callback cb added with user_data and returns how many; safe from inside one of
 * the object's own callbacks (a removed callback is not called again). */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data);
/* Calls the event handler of the first class above class_p that has one (class_p NULL: of the
 * object's own class). LV_RESULT_INVALID if the object was deleted meanwhile. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
lv_obj_t* lv_event_get_target(lv_event_t* e);
lv_obj_t* lv_event_get_current_target(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
struct lv_layer_t* lv_event_get_layer(lv_event_t* e); /* LV_EVENT_DRAW_MAIN / DRAW_POST */

/* Geometry (absolute, after lv_obj_update_layout). */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj); /* relative to the parent's top-left corner */
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
/* Recomputes sizes and positions of obj's whole screen when something changed. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

/* Alignment to the parent's content area (one of the first ten), kept through layouts. */
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
/* Places obj once beside or inside base (any alignment, OUT_* ones included) and keeps that
 * position; base NULL: the parent. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x, int32_t y);

/* Scrolling: the children move by (dx, dy); top is how far the content is scrolled up, bottom
 * how far it reaches below the bottom padding. */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim);
/* As lv_obj_scroll_by, limited so that neither top nor bottom turns negative. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);

/* Marks the object's area (or any area of its display) to be redrawn at the next refresh. */
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);

/* ---- styles -------------------------------------------------------------------------------- */

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
} lv_layout_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0,
    LV_FLEX_FLOW_COLUMN = 1,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* X(name, prop id, C type, value member, default, inherited) for every style property. */
#define LV_STYLE_PROPS(X)                                                                          \
    X(width, LV_STYLE_WIDTH, int32_t, num, 0, false)                                               \
    X(height, LV_STYLE_HEIGHT, int32_t, num, 0, false)                                             \
    X(length, LV_STYLE_LENGTH, int32_t, num, 0, false)                                             \
    X(x, LV_STYLE_X, int32_t, num, 0, false)                                                       \
    X(y, LV_STYLE_Y, int32_t, num, 0, false)                                                       \
    X(align, LV_STYLE_ALIGN, lv_align_t, num, LV_ALIGN_DEFAULT, false)                             \
    X(radius, LV_STYLE_RADIUS, int32_t, num, 0, false)                                             \
    X(pad_top, LV_STYLE_PAD_TOP, int32_t, num, 0, false)                                           \
    X(pad_bottom, LV_STYLE_PAD_BOTTOM, int32_t, num, 0, false)                                     \
    X(pad_left, LV_STYLE_PAD_LEFT, int32_t, num, 0, false)                                         \
    X(pad_right, LV_STYLE_PAD_RIGHT, int32_t, num, 0, false)                                       \
    X(pad_row, LV_STYLE_PAD_ROW, int32_t, num, 0, false)                                           \
    X(pad_column, LV_STYLE_PAD_COLUMN, int32_t, num, 0, false)                                     \
    X(margin_top, LV_STYLE_MARGIN_TOP, int32_t, num, 0, false)                                     \
    X(margin_bottom, LV_STYLE_MARGIN_BOTTOM, int32_t, num, 0, false)                               \
    X(margin_left, LV_STYLE_MARGIN_LEFT, int32_t, num, 0, false)                                   \
    X(margin_right, LV_STYLE_MARGIN_RIGHT, int32_t, num, 0, false)                                 \
    X(bg_color, LV_STYLE_BG_COLOR, lv_color_t, color, lv_color_white(), false)                     \
    X(bg_opa, LV_STYLE_BG_OPA, lv_opa_t, num, LV_OPA_TRANSP, false)                                \
    X(bg_grad_color, LV_STYLE_BG_GRAD_COLOR, lv_color_t, color, lv_color_black(), false)           \
    X(bg_grad_dir, LV_STYLE_BG_GRAD_DIR, lv_grad_dir_t, num, LV_GRAD_DIR_NONE, false)              \
    X(bg_main_opa, LV_STYLE_BG_MAIN_OPA, lv_opa_t, num, LV_OPA_COVER, false)                       \
    X(bg_grad_opa, LV_STYLE_BG_GRAD_OPA, lv_opa_t, num, LV_OPA_COVER, false)                       \
    X(outline_width, LV_STYLE_OUTLINE_WIDTH, int32_t, num, 0, false)                               \
    X(outline_color, LV_STYLE_OUTLINE_COLOR, lv_color_t, color, lv_color_black(), false)           \
    X(outline_opa, LV_STYLE_OUTLINE_OPA, lv_opa_t, num, LV_OPA_COVER, false)                       \
    X(outline_pad, LV_STYLE_OUTLINE_PAD, int32_t, num, 0, false)                                   \
    X(image_opa, LV_STYLE_IMAGE_OPA, lv_opa_t, num, LV_OPA_COVER, false)                           \
    X(image_recolor, LV_STYLE_IMAGE_RECOLOR, lv_color_t, color, lv_color_black(), false)           \
    X(image_recolor_opa, LV_STYLE_IMAGE_RECOLOR_OPA, lv_opa_t, num, LV_OPA_TRANSP, false)          \
    X(text_color, LV_STYLE_TEXT_COLOR, lv_color_t, color, lv_color_black(), true)                  \
    X(text_opa, LV_STYLE_TEXT_OPA, lv_opa_t, num, LV_OPA_COVER, true)                              \
    X(text_font, LV_STYLE_TEXT_FONT, const lv_font_t*, ptr, NULL, true)                            \
    X(text_align, LV_STYLE_TEXT_ALIGN, lv_text_align_t, num, LV_TEXT_ALIGN_AUTO, true)             \
    X(anim, LV_STYLE_ANIM, const lv_anim_t*, ptr, NULL, false)                                     \
    X(anim_duration, LV_STYLE_ANIM_DURATION, uint32_t, num, 0, false)                              \
    X(layout, LV_STYLE_LAYOUT, uint16_t, num, LV_LAYOUT_NONE, false)                               \
    X(flex_flow, LV_STYLE_FLEX_FLOW, lv_flex_flow_t, num, LV_FLEX_FLOW_ROW, false)                 \
    X(flex_main_place, LV_STYLE_FLEX_MAIN_PLACE, lv_flex_align_t, num, LV_FLEX_ALIGN_START, false) \
    X(flex_cross_place,                                                                            \
      LV_STYLE_FLEX_CROSS_PLACE,                                                                   \
      lv_flex_align_t,                                                                             \
      num,                                                                                         \
      LV_FLEX_ALIGN_START,                                                                         \
      false)                                                                                       \
    X(flex_track_place,                                                                            \
      LV_STYLE_FLEX_TRACK_PLACE,                                                                   \
      lv_flex_align_t,                                                                             \
      num,                                                                                         \
      LV_FLEX_ALIGN_START,                                                                         \
      false)                                                                                       \
    X(flex_grow, LV_STYLE_FLEX_GROW, uint8_t, num, 0, false)

typedef enum {
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ENUM_(name, id, type, member, def, inh) id,
    LV_STYLE_PROPS(LV_STYLE_PROP_ENUM_)
#undef LV_STYLE_PROP_ENUM_
        LV_STYLE_PROP_COUNT
} lv_style_prop_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_entry_t;

typedef struct {
    lv_style_entry_t* entries;
    uint32_t count;
} lv_style_t;

void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style); /* frees the entries; the style is empty again */
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

/* Styles added later win; the object's local style (lv_obj_set_style_*) wins over all. A
 * style must outlive the objects it is added to. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector);
/* The value for the part: its styles, else (inherited properties) the parent's main part's,
 * else the default. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

#define LV_STYLE_SETTERS_(name, id, type, member, def, inh)                                        \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                        \
        lv_style_value_t v;                                                                        \
        v.member = value;                                                                          \
        lv_style_set_prop(style, id, v);                                                           \
    }                                                                                              \
    static inline void lv_obj_set_style_##name(                                                    \
        lv_obj_t* obj, type value, lv_style_selector_t selector) {                                 \
        lv_style_value_t v;                                                                        \
        v.member = value;                                                                          \
        lv_obj_set_local_style_prop(obj, id, v, selector);                                         \
    }                                                                                              \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {              \
        return (type)lv_obj_get_style_prop(obj, part, id).member;                                  \
    }
LV_STYLE_PROPS(LV_STYLE_SETTERS_)
#undef LV_STYLE_SETTERS_

static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_top(obj, v, sel);
    lv_obj_set_style_pad_bottom(obj, v, sel);
    lv_obj_set_style_pad_left(obj, v, sel);
    lv_obj_set_style_pad_right(obj, v, sel);
}
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_row(obj, v, sel);
    lv_obj_set_style_pad_column(obj, v, sel);
}

/* Flex layout: lays out the children that are not hidden, floating or ignoring the layout in
 * one track (no wrapping). */
void lv_obj_set_layout(lv_obj_t* obj, lv_layout_t layout);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(
    lv_obj_t* obj,
    lv_flex_align_t main_place,
    lv_flex_align_t cross_place,
    lv_flex_align_t track_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

/* ---- file system --------------------------------------------------------------------------
 * Drivers are registered under a drive letter; a path "X:rest" goes to driver X with "rest", a
 * path without a drive prefix to driver 'C'. A driver with a cache size serves reads from a
 * cache of that many bytes per open file. The driver record must outlive the toolkit. */

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0,
    LV_FS_SEEK_CUR = 1,
    LV_FS_SEEK_END = 2,
} lv_fs_whence_t;

typedef struct lv_fs_drv_t lv_fs_drv_t;
struct lv_fs_drv_t {
    char letter;
    uint32_t cache_size;
    bool (*ready_cb)(lv_fs_drv_t* drv);
    void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
    lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*write_cb)(
        lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
    void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint16_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);
    void* user_data;
};

typedef struct {
    uint8_t* buf;
    uint32_t start; /* file offset of buf[0] */
    uint32_t len;   /* valid bytes in buf */
} lv_fs_file_cache_t;

typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
    uint32_t pos;     /* the position the caller sees */
    uint32_t drv_pos; /* the driver's own position */
    lv_fs_file_cache_t cache;
} lv_fs_file_t;

typedef struct {
    void* dir_d;
    lv_fs_drv_t* drv;
} lv_fs_dir_t;

void lv_fs_drv_init(lv_fs_drv_t* drv);
/* A second driver for a letter replaces the first. */
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
/* LV_FS_RES_NOT_EX: no driver for the letter; LV_FS_RES_NOT_IMP: it cannot open files;
 * LV_FS_RES_UNKNOWN: the driver gave no handle. */
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path);
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint16_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p);

/* ---- the object record ----------------------------------------------------------------------
 * Complete so that a class can embed it as the first member of its own record; its fields belong
 * to the toolkit: read and change them through the functions above. */

typedef struct lv_event_dsc_t {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
} lv_event_dsc_t;

typedef struct lv_obj_style_t {
    const lv_style_t* style;
    lv_style_selector_t selector;
    bool local;
} lv_obj_style_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_display_t* disp; // set on screens and layers; others ask their screen
    lv_area_t coords;
    int32_t scroll_x;
    int32_t scroll_y;
    uint32_t flags;
    lv_scrollbar_mode_t scrollbar_mode;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    void* user_data;
    bool* delete_watch; // set to true when the object is deleted during an event
    bool w_layout;      // the width was set by the layout (a flex-grow item in a row)
    bool h_layout;      // the height was set by the layout (a flex-grow item in a column)
};

/* ---- themes -------------------------------------------------------------------------------- */

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* theme, lv_obj_t* obj);

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent; /* applied before this one */
    void* user_data;
    lv_display_t* disp;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent);
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
/* Applies the theme of obj's display (its parents first). */
void lv_theme_apply(lv_obj_t* obj);

/* ---- drawing ------------------------------------------------------------------------------- */

typedef struct lv_layer_t {
    uint8_t* buf;
    lv_color_format_t color_format;
    uint32_t stride;    /* bytes per row */
    lv_area_t buf_area; /* the area the buffer covers (the whole display) */
    lv_area_t clip_area;
} lv_layer_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[2];
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

typedef struct {
    lv_opa_t base_opa; /* multiplies every other opacity */
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad; /* used when its dir is not NONE; its stops replace bg_color */
    int32_t outline_width; /* a ring outside the area: 0 draws none */
    int32_t outline_pad;   /* gap between the area and the ring */
    lv_color_t outline_color;
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
/* Fills area, clipped to the layer's clip area, with the rule in the header comment. Corners of
 * radius r (at most half the shorter side) keep a pixel whose centre lies within r of the
 * corner circle's centre; a gradient takes channel and opacity c0 + (c1 - c0) * i / (n - 1) at
 * pixel i of n along its direction (integer division toward zero). The outline is the ring
 * between the area grown by outline_pad and by outline_pad + outline_width, each edge rounded
 * with the radius grown as much (no rounding when the radius is 0), drawn after the background. */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* area);
typedef struct {
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
} lv_draw_letter_dsc_t;

/* Draws one letter with the top of its line at pos: the glyph box's top row lies at
 * pos.y + (line_height - base_line) - ofs_y - box_h, its left column at pos.x + ofs_x. Set bits
 * of a 1-bpp glyph blend the colour at the opacity; clear bits leave the pixel. A pixel of
 * v of a deeper glyph is an opacity v * 255 / (2^bpp - 1) (2 bpp: 0, 85, 170, 255), times the
 * letter's opacity. Returns the advance (0 when the font has no such letter: nothing is drawn). */
int32_t lv_draw_letter(
    lv_layer_t* layer, const lv_draw_letter_dsc_t* dsc, const lv_point_t* pos, uint32_t letter);
/* The rectangle description of an object's part from its styles. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);

/* ---- labels -------------------------------------------------------------------------------
 * A label shows UTF-8 text in its text font, colour and opacity (inherited styles), one line per
 * "\n", lines text_font->line_height apart, left aligned from the content's top-left corner.
 * Content-sized, it is as wide as its widest line (the sum of the advances) and as high as its
 * lines. A byte that does not start a valid UTF-8 sequence counts as one letter U+FFFD. */

extern const lv_obj_class_t lv_label_class;

typedef enum {
    LV_LABEL_LONG_WRAP = 0,        /* the default */
    LV_LABEL_LONG_SCROLL_CIRCULAR, /* one line; scrolls round when wider than the label */
} lv_label_long_mode_t;

typedef struct {
    lv_obj_t obj;
    char* text;
    bool static_txt; /* text is the caller's and is not freed */
    lv_label_long_mode_t long_mode;
    int32_t offset_x; /* the circular scroll's shift of the text, 0 or negative */
} lv_label_t;

lv_obj_t* lv_label_create(lv_obj_t* parent);
/* Copies text (NULL: keeps and redraws the current text). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
/* Uses text in place; it must live as long as the label shows it. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
/* Wrap (default): with a width set (pixels, percentage, or a flex-grow share) lines break at
 * spaces, the space at a break being dropped; a word wider than the line breaks between
 * letters (at least one letter per line); "\n" always breaks. Content-sized: no wrapping.
 * Scroll circular: one line per "\n" without wrapping; when the text is wider than the
 * content it moves left at the speed in the style anim_duration (pixels per second, 0: 40)
 * and follows itself after a gap of three spaces, endlessly. The animation copies the
 * object's style anim (lv_obj_set_style_anim) for its delay, repeat delay and repeat count.
 * Each line is placed by the inherited text_align (AUTO and LEFT: left). */
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
/* Next code point of a UTF-8 string at *i, advancing *i (by at least one byte). */
uint32_t lv_text_utf8_next(const char* text, uint32_t* i);

/* ---- displays ------------------------------------------------------------------------------ */

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

/* A display with an empty active screen and its top, system and bottom layers; the first one
 * becomes the default display. Its refresh timer renders every LV_DEF_REFR_PERIOD ms. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
/* One buffer of at least hor * ver * bytes-per-pixel bytes, DIRECT mode: buf2 must be NULL. */
void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
/* The flush callback (or a later call) says the buffer may be drawn into again. */
void lv_display_flush_ready(lv_display_t* disp);
bool lv_display_flush_is_last(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
/* Objects created on the display from now on get the theme; so do its screens at once. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
/* Display event callbacks; LV_EVENT_CREATE ones run for every object created on the display,
 * with the object as the event's target. */
void lv_display_add_event_cb(
    lv_display_t* disp, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
/* Marks an area of the display to be redrawn (NULL: all of it). */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area);
/* Renders the invalidated areas now (layout first) and flushes the whole frame once; nothing
 * when nothing was invalidated or the previous flush is not ready. disp NULL: every display. */
void lv_refr_now(lv_display_t* disp);

#ifdef __cplusplus
}
#endif

/* Parts of the toolkit in headers of their own. */
#include "lv_binfont.h"
#include "lv_image.h"
#include "lv_bar.h"
