/* A content-sized box whose children the toolkit's flex layout places once a flow is set. The
 * flow is Row or Column; alignment (Start, End or Center) and spacing need the flow set first. */
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The toolkit's LV_FLEX_FLOW_ROW / _COLUMN. */
typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlowValue;
typedef uint8_t FlexBoxFlow;

/* The toolkit's LV_FLEX_ALIGN_START / _END / _CENTER. */
typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlignValue;
typedef uint8_t FlexBoxAlign;

typedef struct FlexBox FlexBox;

extern const lv_obj_class_t flex_box_lvgl_class;

FlexBox* flex_box_alloc(Widget* parent);
/* Deletes the box with all its children. */
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
/* The gap between children along the flow: the row gap in a column, else the column gap. */
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

#ifdef __cplusplus
}
#endif
