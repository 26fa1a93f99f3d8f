// Animation player: a canvas showing an AnimFile's output buffer, advanced by a toolkit timer,
// one frame per tick, on the GUI thread.
#include "anim_player.h"

#include "image.h"
#include "module_class.h"

#include <core/check.h>
#include <core/record.h>
#include <storage.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kBytesPerPixel = 4;

AnimPlayer* as_player(lv_obj_t* obj) {
    return reinterpret_cast<AnimPlayer*>(obj);
}

// A new, zeroed output buffer of w x h pixels, shown by the canvas.
void set_canvas_buffer(AnimPlayer* player, int32_t w, int32_t h) {
    free(player->canvas_buf);
    player->canvas_buf = static_cast<uint8_t*>(malloc(size_t(w) * size_t(h) * kBytesPerPixel));
    player->canvas_w = w;
    player->canvas_h = h;
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, w, h, LV_COLOR_FORMAT_ARGB8888);
}

// Each side as asked (at least 1), at most the animation's.
void size_canvas(AnimPlayer* player, int32_t w, int32_t h) {
    AnimFileInfo info = anim_file_info(player->file);
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    w = w > int32_t(info.width) ? int32_t(info.width) : w;
    h = h > int32_t(info.height) ? int32_t(info.height) : h;
    set_canvas_buffer(player, w, h);
    anim_file_set_out_buf(player->file, size_t(w), size_t(h), player->canvas_buf);
}

void show_load_error(AnimPlayer* player) {
    const lv_image_header_t* header = &gui_load_error_image.header;
    set_canvas_buffer(player, int32_t(header->w), int32_t(header->h));
    for (uint32_t y = 0; y < header->h; y++) {
        for (uint32_t x = 0; x < header->w; x++) {
            lv_color32_t px =
                lv_image_buf_get_px(header, gui_load_error_image.data, int32_t(x), int32_t(y));
            uint8_t* out = player->canvas_buf + (size_t(y) * header->w + x) * kBytesPerPixel;
            out[0] = px.blue;
            out[1] = px.green;
            out[2] = px.red;
            out[3] = px.alpha;
        }
    }
    lv_obj_invalidate(player->canvas);
}

void next_frame(AnimPlayer* player) {
    AnimFileFrameInfo info = anim_file_frame(player->file);
    lv_obj_invalidate(player->canvas);
    if (info.flags & AnimFileFrameFlagFinished)
        lv_timer_pause(player->timer);
    if (player->frame_cb)
        player->frame_cb(player, &info, player->frame_cb_context);
}

void on_timer(lv_timer_t* timer) {
    next_frame(static_cast<AnimPlayer*>(lv_timer_get_user_data(timer)));
}

// A frame rate of 0 has no period: such an animation shows its first frame and stands still.
bool is_still(const AnimPlayer* player) {
    return anim_file_info(player->file).fps == 0;
}

void on_size_changed(lv_event_t* e) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_event_get_user_data(e));
    lv_obj_t* obj = &player->base.base;
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    // Without the intermediate buffer the file renders the animation's full size only, so the
    // canvas keeps that size.
    if (!player->file || w <= 0 || h <= 0 || (w == player->canvas_w && h == player->canvas_h))
        return;
    if (player->options == AnimPlayerOptionNone)
        return;
    size_canvas(player, w, h);
}

void player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    player->canvas = lv_canvas_create(obj);
    player->storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    player->timer = lv_timer_create(on_timer, 1000, player);
    lv_timer_set_repeat_count(player->timer, -1);
    lv_timer_pause(player->timer);
}

void player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    lv_timer_delete(player->timer);
    if (player->file)
        anim_file_free(player->file);
    free(player->file_path);
    free(player->canvas_buf);
    vela_record_close(RECORD_STORAGE);
}

} // namespace

extern "C" {

const lv_obj_class_t anim_player_lvgl_class = {
    &widget_lvgl_class,
    player_constructor,
    player_destructor,
    nullptr,
    nullptr,
    "widget-anim-play",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(AnimPlayer)};

AnimPlayer* anim_player_alloc(Widget* parent) {
    AnimPlayer* player = as_player(gui_modules::module_create(&anim_player_lvgl_class, parent));
    lv_obj_add_event_cb(&player->base.base, on_size_changed, LV_EVENT_SIZE_CHANGED, player);
    return player;
}

Widget* anim_player_get_base(AnimPlayer* player) {
    vela_check(player);
    return &player->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* file_path) {
    return anim_player_set_source_ex(player, file_path, AnimPlayerOptionNone);
}

bool anim_player_set_source_ex(
    AnimPlayer* player, const char* file_path, AnimPlayerOption options) {
    vela_check(player);
    vela_check(options < AnimPlayerOptionMAX);
    if (file_path && player->file && strcmp(file_path, player->file_path) == 0)
        return true;
    free(player->file_path);
    player->file_path = nullptr;
    lv_timer_pause(player->timer);
    if (player->file)
        anim_file_free(player->file);
    player->file = nullptr;
    if (!file_path)
        return false;
    player->file_path = strdup(file_path);
    player->options = options;
    player->file = anim_file_alloc(player->storage, player->file_path, (AnimFileOption)options);
    if (!player->file) {
        show_load_error(player);
        return false;
    }
    AnimFileInfo info = anim_file_info(player->file);
    size_canvas(player, int32_t(info.width), int32_t(info.height));
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, ANIM_FILE_DEFAULT_SECTION);
    if (is_still(player)) {
        next_frame(player);
        return true;
    }
    lv_timer_set_period(player->timer, uint32_t(1000 / info.fps));
    anim_player_start(player);
    return true;
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    vela_check(player);
    vela_check(name);
    return player->file && anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    vela_check(player);
    if (!player->file)
        return false;
    if (!is_still(player)) {
        lv_timer_resume(player->timer);
        lv_timer_ready(player->timer);
    }
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    vela_check(player);
    if (!player->file)
        return false;
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(
    AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    vela_check(player);
    vela_check(callback || !context);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}

} // extern "C"
