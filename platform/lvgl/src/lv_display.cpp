// Displays: one full-frame buffer rendered in direct mode. A refresh lays out the screens,
// clears and redraws only the invalidated areas (bottom layer, active screen, top layer, system
// layer) and then hands the whole frame to the flush callback once.
#include "lv_private.h"

#include <string.h>

namespace {

// Makes a parentless object for disp. No display can be passed to the class functions, so disp is
// made the default for the duration of the call. The earlier default is put back afterwards; if
// there was none, disp stays the default, which is how the first display gets that role.
lv_obj_t* create_root(lv_display_t* disp) {
    lv_display_t* before = lv_global.default_disp;
    lv_global.default_disp = disp;
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, nullptr);
    lv_obj_class_init_obj(obj);
    lv_global.default_disp = before ? before : disp;
    return obj;
}

// Grows the list by one entry through a new allocation, so pointers into the old list are invalid
// afterwards. Duplicates are not checked here; lv_screen_load looks first, because a screen listed
// twice would be deleted twice with the display.
void add_screen(lv_display_t* disp, lv_obj_t* scr) {
    auto** list = static_cast<lv_obj_t**>(lv_malloc(sizeof(lv_obj_t*) * (disp->screen_cnt + 1)));
    if (disp->screen_cnt)
        memcpy(list, disp->screens, sizeof(lv_obj_t*) * disp->screen_cnt);
    list[disp->screen_cnt++] = scr;
    lv_free(disp->screens);
    disp->screens = list;
}

// Carries the arguments through the void pointer of the draw thread. It points to data on the
// caller's stack, which holds because lv_draw_sw_thread_run returns after the job is done.
struct RenderJob {
    lv_display_t* disp;
    const lv_area_t* area;
};

// Runs on the draw thread, or on the caller's when there is none. The area must lie inside the
// display, as lv_inv_area ensures, because the clearing below does no clipping. For a 100 pixel
// wide RGB888 display the stride is 300, so x1 = 10, x2 = 19 on row 2 clears 30 bytes from offset
// 630.
void render_area_now(lv_display_t* disp, const lv_area_t& area) {
    uint32_t px = lv_color_format_get_size(disp->color_format);
    uint32_t stride = (uint32_t)disp->hor_res * px;
    // Direct mode keeps the old frame: an area is cleared to black before it is redrawn.
    for (int32_t y = area.y1; y <= area.y2; y++)
        memset(
            disp->buf + (uint32_t)y * stride + (uint32_t)area.x1 * px,
            0,
            (uint32_t)lv_area_get_width(&area) * px);
    lv_layer_t layer;
    layer.buf = disp->buf;
    layer.color_format = disp->color_format;
    layer.stride = stride;
    lv_area_set(&layer.buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    layer.clip_area = area;
    // Painted from back to front: a later root covers the earlier ones.
    lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* r : roots)
        if (r)
            lv_draw_obj_tree(&layer, r);
}

void render_job(void* context) {
    auto* job = static_cast<RenderJob*>(context);
    render_area_now(job->disp, *job->area);
}

void render_area(lv_display_t* disp, const lv_area_t& area) {
    RenderJob job = {disp, &area};
    lv_draw_sw_thread_run(render_job, &job);
}

} // namespace

void lv_display_refr_timer_cb(lv_timer_t* timer) {
    lv_refr_now(static_cast<lv_display_t*>(lv_timer_get_user_data(timer)));
}

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT(lv_global.initialized);
    LV_ASSERT(hor_res > 0 && ver_res > 0);
    auto* disp = static_cast<lv_display_t*>(lv_zalloc(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    // The new display is appended at the tail, so the list keeps the order of creation.
    lv_display_t** link = &lv_global.displays;
    while (*link)
        link = &(*link)->next;
    *link = disp;
    disp->bottom_layer = create_root(disp);
    disp->act_scr = create_root(disp);
    // The active screen also goes into the screen list, through which lv_display_delete frees it.
    // The three layers stay out of it and are deleted by name.
    add_screen(disp, disp->act_scr);
    disp->top_layer = create_root(disp);
    disp->sys_layer = create_root(disp);
    disp->refr_timer = lv_timer_create(lv_display_refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    disp->layout_dirty = true;
    // The whole frame is marked now but stays pending, as lv_refr_now does nothing until a buffer
    // is set.
    lv_inv_area(disp, nullptr);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    lv_display_t** link = &lv_global.displays;
    while (*link && *link != disp)
        link = &(*link)->next;
    LV_ASSERT(*link == disp);
    *link = disp->next;
    // The default moves to the first remaining display, or to null when this was the last one.
    if (lv_global.default_disp == disp)
        lv_global.default_disp = lv_global.displays;
    // act_scr is missing here on purpose: it is also in the screen list, and deleting it in both
    // places would free it twice.
    lv_obj_t* roots[] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* r : roots)
        lv_obj_delete_screen_tree(r);
    while (disp->screen_cnt)
        lv_obj_delete_screen_tree(disp->screens[--disp->screen_cnt]);
    lv_timer_delete(disp->refr_timer);
    lv_free(disp->screens);
    lv_free(disp->events);
    lv_free(disp);
}

lv_display_t* lv_display_get_default(void) {
    return lv_global.default_disp;
}

void lv_display_set_default(lv_display_t* disp) {
    lv_global.default_disp = disp;
}

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp ? disp->next : lv_global.displays;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT(lv_color_format_get_size(cf) != 0);
    LV_ASSERT(disp->buf == nullptr); // the buffer was sized for the format
    disp->color_format = cf;
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

// Takes one buffer for the complete frame; 240 x 320 in RGB888 needs at least 230400 bytes. The
// caller keeps ownership: lv_display_delete does not free it, so it must outlive the display's
// refreshes. Set the colour format before this call.
void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(buf1);
    LV_ASSERT(buf2 == nullptr);
    LV_ASSERT(render_mode == LV_DISPLAY_RENDER_MODE_DIRECT);
    LV_ASSERT(
        buf_size >= (uint32_t)disp->hor_res * (uint32_t)disp->ver_res *
                        lv_color_format_get_size(disp->color_format));
    disp->buf = static_cast<uint8_t*>(buf1);
    disp->buf_size = buf_size;
    // The new buffer does not hold the current frame, so nothing in it can be kept.
    lv_inv_area(disp, nullptr);
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}

// Ends the flush that lv_refr_now began. Until this is called the display is not refreshed again,
// and its invalid areas just collect.
void lv_display_flush_ready(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    disp->flushing = false;
}

bool lv_display_flush_is_last(lv_display_t*) {
    return true; // one flush per refresh
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if (!disp)
        disp = lv_global.default_disp;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if (!disp)
        disp = lv_global.default_disp;
    return disp ? disp->ver_res : 0;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    return disp->act_scr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    return disp->top_layer;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    return disp->sys_layer;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    return disp->bottom_layer;
}

// Makes a parentless object the active screen of the display it was created on. The previous
// screen stays in the list and can be loaded again; it is not deleted.
void lv_screen_load(lv_obj_t* scr) {
    LV_ASSERT_NULL(scr);
    LV_ASSERT(scr->parent == nullptr);
    lv_display_t* disp = scr->disp;
    bool known = false;
    for (uint32_t i = 0; i < disp->screen_cnt; i++)
        known = known || disp->screens[i] == scr;
    if (!known)
        add_screen(disp, scr);
    disp->act_scr = scr;
    disp->layout_dirty = true;
    lv_inv_area(disp, nullptr);
}

lv_obj_t* lv_screen_active(void) {
    return lv_global.default_disp ? lv_global.default_disp->act_scr : nullptr;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme) {
    LV_ASSERT_NULL(disp);
    disp->theme = theme;
    // The screens exist before any theme: they get it now. The layers stay unstyled (they lie
    // over the screen and must not hide it).
    if (theme)
        for (uint32_t i = 0; i < disp->screen_cnt; i++)
            lv_theme_apply(disp->screens[i]);
    lv_inv_area(disp, nullptr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    return disp->theme;
}

// Appends to a reallocated array that lv_display_delete frees. Adding the same callback twice
// gives two entries.
void lv_display_add_event_cb(
    lv_display_t* disp, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(disp);
    auto* list =
        static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t) * (disp->event_cnt + 1)));
    if (disp->event_cnt)
        memcpy(list, disp->events, sizeof(lv_event_dsc_t) * disp->event_cnt);
    list[disp->event_cnt++] = {cb, filter, user_data};
    lv_free(disp->events);
    disp->events = list;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}

// Records an area to redraw; null means the whole display. The list keeps no area that lies inside
// another, but partly overlapping ones may remain until lv_refr_now joins them. Coordinates are
// inclusive, and whatever lies off the display is cut away first.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area) {
    LV_ASSERT_NULL(disp);
    lv_area_t full = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if (!area) {
        disp->inv_areas[0] = full;
        disp->inv_cnt = 1;
        return;
    }
    if (!lv_area_intersect(&a, area, &full))
        return;
    for (uint32_t i = 0; i < disp->inv_cnt; i++)
        if (lv_area_is_in(&a, &disp->inv_areas[i]))
            return;
    // Drop areas the new one covers.
    uint32_t k = 0;
    // Compacts the list in place; k never passes i, so no unread entry is overwritten. With
    // {10,0,19,9} stored, a new {0,0,99,9} removes it and takes its place.
    for (uint32_t i = 0; i < disp->inv_cnt; i++)
        if (!lv_area_is_in(&disp->inv_areas[i], &a))
            disp->inv_areas[k++] = disp->inv_areas[i];
    disp->inv_cnt = k;
    if (disp->inv_cnt == sizeof disp->inv_areas / sizeof disp->inv_areas[0]) {
        disp->inv_areas[0] = full; // too many pieces: redraw everything
        disp->inv_cnt = 1;
        return;
    }
    disp->inv_areas[disp->inv_cnt++] = a;
}

void lv_refr_now(lv_display_t* disp) {
    if (!disp) {
        for (lv_display_t* d = lv_global.displays; d; d = d->next)
            lv_refr_now(d);
        return;
    }
    // While a flush is pending the buffer may still be being read, so drawing waits. The invalid
    // areas are kept for a later refresh.
    if (!disp->buf || disp->flushing)
        return;
    // Done before inv_cnt is read, so that areas invalidated by the layout are drawn in this same
    // frame.
    lv_obj_update_layout(disp->act_scr);
    if (disp->inv_cnt == 0)
        return;
    // Overlapping pieces would be drawn twice, and a blend over itself is not idempotent:
    // join overlapping areas first.
    bool joined = true;
    // The search restarts after each join, since the grown area may now touch one that was already
    // compared. Each join shortens the list by one, so the loop ends. {0,0,9,9} and {5,5,14,14}
    // become {0,0,14,14}.
    while (joined) {
        joined = false;
        for (uint32_t i = 0; i < disp->inv_cnt && !joined; i++) {
            for (uint32_t j = i + 1; j < disp->inv_cnt && !joined; j++) {
                lv_area_t tmp;
                if (lv_area_intersect(&tmp, &disp->inv_areas[i], &disp->inv_areas[j])) {
                    lv_area_join(&disp->inv_areas[i], &disp->inv_areas[i], &disp->inv_areas[j]);
                    // The last entry fills the gap; order in the list does not matter.
                    disp->inv_areas[j] = disp->inv_areas[--disp->inv_cnt];
                    joined = true;
                }
            }
        }
    }
    for (uint32_t i = 0; i < disp->inv_cnt; i++)
        render_area(disp, disp->inv_areas[i]);
    disp->inv_cnt = 0;
    if (disp->flush_cb) {
        lv_area_t full = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
        // Set before the callback, so that the callback may call lv_display_flush_ready itself.
        // Setting it afterwards would undo that call and block later refreshes.
        disp->flushing = true;
        disp->flush_cb(disp, &full, disp->buf);
    }
}

} // extern "C"
