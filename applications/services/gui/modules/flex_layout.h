/* A container that fills its parent (100 % x 100 %) and lays its children out in a row or a
 * column. A flex layout created directly inside another stretches across its parent's cross
 * axis (full width in a column, full height in a row), so only its main size needs setting. */
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The toolkit's LV_FLEX_FLOW_ROW / _COLUMN. */
typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutTypeValue;
typedef uint8_t FlexLayoutType;

/* The toolkit's LV_FLEX_ALIGN_* in the same order. */
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlignValue;
typedef uint8_t FlexLayoutAlign;

typedef struct FlexLayout FlexLayout;

extern const lv_obj_class_t flex_layout_lvgl_class;

/* type: Row or Column. */
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
/* Deletes the layout with all its children. */
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
/* cross: Start, End or Center; main and track_cross: any of the six. */
void flex_layout_set_align(
    FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross);
/* The child's flex grow factor; a widget that is not a direct child is left alone. */
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
