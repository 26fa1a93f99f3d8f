// The toolkit's inner records, shared by its source files only.
#pragma once

#include "lvgl.h"

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    bool paused;
    bool deleted;        // deleted during its own callback: freed once the handler is done with it
    uint32_t handled_in; // the handler pass that last looked at it
    lv_timer_t* next;
};

struct lv_event_t {
    lv_obj_t* current_target;
    lv_obj_t* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    const lv_obj_class_t* class_p; // the class whose handler runs now
    bool deleted;
};

struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    uint8_t* buf;
    uint32_t buf_size;
    lv_display_flush_cb_t flush_cb;
    bool flushing;
    bool layout_dirty;
    void* user_data;
    lv_obj_t* act_scr;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_obj_t* bottom_layer;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_theme_t* theme;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    lv_area_t inv_areas[16];
    uint32_t inv_cnt;
    lv_timer_t* refr_timer;
    lv_display_t* next;
};

// Global state of one lv_init.
struct lv_global_t {
    bool initialized;
    lv_tick_get_cb_t tick_cb;
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t print_cb;
    lv_mutex_t lock;
    lv_timer_t* timers;
    bool timer_deleted_in_run;
    uint32_t periodic_last_tick;
    uint32_t periodic_wait;
    lv_anim_t* anims;
    lv_anim_t* stepping;   // the animation whose callbacks run now
    bool stepping_deleted; // ... deleted by them: freed once they return
    uint32_t timer_pass;
    lv_timer_t* anim_timer;
    lv_display_t* displays;
    lv_display_t* default_disp;
    lv_fs_drv_t* fs_drivers[8];
    uint32_t fs_driver_cnt;
};

extern lv_global_t lv_global;

void lv_anim_core_init(void);
void lv_anim_core_deinit(void);
void lv_timer_core_deinit(void);
void lv_obj_delete_screen_tree(lv_obj_t* obj);
void lv_display_refr_timer_cb(lv_timer_t* timer);
// Sizes and positions of a whole screen tree (the display's size for the root).
void lv_layout_update_tree(lv_obj_t* root);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy);
void lv_draw_obj_tree(lv_layer_t* layer, lv_obj_t* obj);
void lv_event_send_to_display(lv_display_t* disp, lv_event_code_t code, lv_obj_t* target);
// Offset of a w x h box aligned in (or, OUT_*, beside) a pw x ph one.
void lv_align_offset(lv_align_t align, int32_t pw, int32_t ph, int32_t w, int32_t h, lv_point_t* p);
// The software renderer's thread (started once by lv_init when the OS layer has threads);
// run hands it one job and returns when the job is done.
void lv_draw_sw_thread_init(void);
void lv_draw_sw_thread_run(void (*job)(void*), void* context);
// Frees every image decoder (lv_deinit).
void lv_image_decoder_core_deinit(void);
