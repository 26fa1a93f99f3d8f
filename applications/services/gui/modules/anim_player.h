/* The animation player: shows one animation file (".anim") on a toolkit canvas (ARGB8888) and
 * advances it with a toolkit timer at the file's frame rate, one frame per tick, looping its
 * "default" section. A file that cannot be opened shows the load-error picture. A frame rate of
 * 0 plays nothing: the first frame is shown and the timer never starts. The file is read on the
 * GUI thread inside the timer handler; every other call is made with the GUI lock held. */
#pragma once

#include <anim_file.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    AnimPlayerOptionNone = 0,
    AnimPlayerOptionIntermediateInternalBuffer = 1,
    AnimPlayerOptionMAX = 2,
} AnimPlayerOptionValue;
typedef uint8_t AnimPlayerOption;

typedef struct AnimPlayer AnimPlayer;
/* Called on the GUI thread after each timer tick with what the frame did. */
typedef void (*AnimPlayerFrameCallback)(
    AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

typedef struct Storage Storage;

/* Fields belong to the module. */
struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /* owned, canvas_w * canvas_h * 4 bytes */
    int32_t canvas_w;
    int32_t canvas_h;
    lv_timer_t* timer;
    char* file_path; /* owned copy */
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
    AnimPlayerOption options; /* of the loaded file */
};

extern const lv_obj_class_t anim_player_lvgl_class;

AnimPlayer* anim_player_alloc(Widget* parent);
Widget* anim_player_get_base(AnimPlayer* player);
bool anim_player_set_source(AnimPlayer* player, const char* file_path);
/* A null path unloads. The same path again changes nothing (true). False when the file cannot
 * be opened (the load-error picture is shown). */
bool anim_player_set_source_ex(AnimPlayer* player, const char* file_path, AnimPlayerOption options);
/* False without a file or when no section has that name. */
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
/* False without a file. */
bool anim_player_start(AnimPlayer* player);
bool anim_player_pause(AnimPlayer* player);
/* A null callback comes with a null context. */
void anim_player_set_frame_callback(
    AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);

#ifdef __cplusplus
}
#endif
