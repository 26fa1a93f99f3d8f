/* An image: a content-sized widget showing one source, a storage path of an image file or a
 * built-in image descriptor (lv_image_dsc_t). A source that cannot be shown (missing file,
 * unreadable header) is not an error: the 9 x 9 load-error picture is shown in its place. */
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raw pixel formats of a source the module owns; no operation sets one yet. */
typedef enum {
    ImageColorFormatL8 = 0,
    ImageColorFormatLA88 = 1,
    ImageColorFormatBGR888 = 2,
    ImageColorFormatBGRA8888 = 3,
    ImageColorFormatsCount = 4,
} ImageColorFormatValue;
typedef uint8_t ImageColorFormat;

/* Fields belong to the module. */
typedef struct {
    Widget base;
    lv_obj_t* image;                /* the inner toolkit image */
    lv_image_dsc_t* raw_source_dsc; /* owned with raw_source_buffer when showing raw pixels */
    void* raw_source_buffer;
} Image;

extern const lv_obj_class_t image_lvgl_class;

/* The load-error picture: 9 x 9, 1-bit indexed, a magenta square outline with a diagonal cross
 * on a transparent background. */
extern const lv_image_dsc_t gui_load_error_image;

Image* image_alloc(Widget* parent);
Widget* image_get_base(Image* image);
/* True when the source is shown; false when the load-error picture stands in for it. */
bool image_set_source(Image* image, const char* source);

#ifdef __cplusplus
}
#endif
