/* An overlap fader: a floating gradient patch placed beside a target widget so that content
 * running under it fades out toward the target. Aligned inside a flex layout it follows the
 * target's final position once that layout has run; overlap_fader_realign follows a target
 * that changed size later. Its width (Left, Right) or height (Top, Bottom) is the caller's;
 * the other side stays 100 % of the parent. */
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSideValue;
typedef uint8_t OverlapFaderSide;

/* One row per side: where the fader sits and how its gradient runs. */
typedef struct {
    lv_align_t alignment;
    lv_grad_dir_t grad_dir;
    lv_opa_t opa_start;
    lv_opa_t opa_end;
} SideConfiguration;

/* Fields belong to the module. */
typedef struct {
    Widget base;
    lv_obj_t* target;
    lv_obj_t* layout_parent; /* carries the one-shot re-alignment hook, or null */
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
} OverlapFader;

extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(Widget* parent);
Widget* overlap_fader_get_base(OverlapFader* fader);
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
/* Aligns to the target again; a target must have been set. */
void overlap_fader_realign(OverlapFader* fader);

#ifdef __cplusplus
}
#endif
