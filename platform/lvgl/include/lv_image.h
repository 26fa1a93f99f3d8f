/* Images, image decoders, draw buffers and the canvas. Same threading rule as lvgl.h.
 * A source is told apart by its first byte: a printable ASCII character starts a file path, a
 * byte of 0x80 or more a symbol (UTF-8 text), anything else an lv_image_dsc_t (its header's magic
 * 0x19). Decoders are asked newest first; the first whose info callback answers LV_RESULT_OK
 * decodes the source. The toolkit itself registers none: the system registers its own.
 * Pixel rows: sub-byte formats keep the first pixel in the most significant bits; indexed data is
 * the palette (2^bpp entries of blue, green, red, alpha) followed by the index rows; RGB565A8 is
 * the RGB565 plane (stride bytes per row) followed by the alpha plane (stride / 2 per row).
 * Reading a pixel: RGB565 widens by repeating the top bits (r5 -> r5 << 3 | r5 >> 2, g6 -> g6 << 2
 * | g6 >> 4); A1 / A2 / A4 alpha v becomes v * 255, v * 85, v * 17; premultiplying rounds
 * (c * a + 127) / 255. Drawing: an alpha image (A1 ... A8) takes its colour from image_recolor;
 * the image opacity multiplies each pixel's alpha with the toolkit rule; a premultiplied pixel
 * lands as c + (dest * (255 - a) >> 8). Draw buffers above LV_DRAW_BUF_SIZE_MAX bytes are
 * refused (NULL), so that a hostile header cannot exhaust the heap. Misuse fails an LV_ASSERT. */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LV_COORD_MAX
#define LV_COORD_MAX ((1 << 29) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#endif

/* ---- headers and descriptors ---------------------------------------------------------------- */

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
    LV_IMAGE_FLAGS_USER1 = 0x0100,
    LV_IMAGE_FLAGS_USER2 = 0x0200,
    LV_IMAGE_FLAGS_USER3 = 0x0400,
    LV_IMAGE_FLAGS_USER4 = 0x0800,
    LV_IMAGE_FLAGS_USER5 = 0x1000,
    LV_IMAGE_FLAGS_USER6 = 0x2000,
    LV_IMAGE_FLAGS_USER7 = 0x4000,
    LV_IMAGE_FLAGS_USER8 = 0x8000,
} lv_image_flags_t;

/* An image flagged LV_IMAGE_FLAGS_COMPRESSED starts its data with 12 little-endian bytes: a
 * 32-bit word whose low 4 bits are the method, the compressed size, the decompressed size. */
typedef enum {
    LV_IMAGE_COMPRESS_NONE = 0,
    LV_IMAGE_COMPRESS_RLE,
    LV_IMAGE_COMPRESS_LZ4,
} lv_image_compress_t;

/* 12 bytes, little-endian in files: magic, cf, flags, w, h, stride, reserved_2. */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; /* bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

typedef enum {
    LV_IMAGE_SRC_VARIABLE = 0,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

lv_image_src_t lv_image_src_get_type(const void* src);

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

/* Bits per pixel of any format (RGB565A8 16: its alpha plane is apart); 0 when unknown. */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
bool lv_color_format_is_indexed(lv_color_format_t cf);
bool lv_color_format_is_alpha_only(lv_color_format_t cf);
/* Palette entries of an indexed format (2, 4, 16, 256), 0 for the others. */
uint32_t lv_color_format_get_palette_size(lv_color_format_t cf);

/* ---- draw buffers ---------------------------------------------------------------------------- */

#define LV_DRAW_BUF_SIZE_MAX (256u * 1024u)

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data; /* what to free; NULL for a buffer the caller owns */
} lv_draw_buf_t;

/* The smallest stride of w pixels: ceil(w * bpp / 8). */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/* Bytes of h rows of stride bytes with the palette of an indexed format and the alpha plane of
 * RGB565A8; 0 when the format is unknown. 64-bit so that no header can wrap it. */
uint64_t lv_draw_buf_data_size(uint32_t h, lv_color_format_t cf, uint32_t stride);
/* A zeroed buffer, header magic 0x19 and flags ALLOCATED | MODIFIABLE; stride 0: the smallest.
 * NULL when the format is unknown, the stride is below the smallest or the size is above
 * LV_DRAW_BUF_SIZE_MAX. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* buf);
/* A header and data the caller owns (no copy, nothing freed by the toolkit). */
void lv_draw_buf_init(
    lv_draw_buf_t* buf,
    uint32_t w,
    uint32_t h,
    lv_color_format_t cf,
    uint32_t stride,
    void* data,
    uint32_t data_size);
/* Multiplies colour by alpha in place (ARGB8888, and the palette of indexed buffers); marks the
 * buffer premultiplied. LV_RESULT_INVALID for a format without alpha or one already done. */
lv_result_t lv_draw_buf_premultiply(lv_draw_buf_t* buf);
/* Moves the rows to another stride in place (the buffer must hold the larger size). */
lv_result_t lv_draw_buf_adjust_stride(lv_draw_buf_t* buf, uint32_t stride);

/* The pixel (x, y) of image data in any format; premultiplied data is returned as stored. */
lv_color32_t
lv_image_buf_get_px(const lv_image_header_t* header, const uint8_t* data, int32_t x, int32_t y);
/* Indexed data (palette and indices) to a new ARGB8888 buffer; premultiply: the palette first.
 * NULL when the buffer cannot be had. */
lv_draw_buf_t*
lv_image_decode_indexed(const lv_image_header_t* header, const uint8_t* data, bool premultiply);
/* A1 / A2 / A4 / A8 data to a new A8 buffer. */
lv_draw_buf_t* lv_image_decode_alpha_only(const lv_image_header_t* header, const uint8_t* data);

/* ---- decoders -------------------------------------------------------------------------------- */

typedef struct lv_image_decoder_t lv_image_decoder_t;
typedef struct lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

typedef struct {
    bool stride_auto; /* keep the decoder's stride; false: the smallest for the width */
    bool premultiply; /* hand alpha formats premultiplied */
    bool no_cache;
    bool use_indexed; /* keep indexed images indexed */
    bool flush_cache;
} lv_image_decoder_args_t;

/* Fills header from dsc->src (dsc->src_type set; for a file dsc->file is open at an unknown
 * position). LV_RESULT_INVALID: not this decoder's source. */
typedef lv_result_t (*lv_image_decoder_info_f_t)(
    lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header);
/* Decodes into dsc->decoded (dsc->header filled by info). */
typedef lv_result_t (*lv_image_decoder_open_f_t)(
    lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
/* Partial decoding: the next piece of full_area into decoded_area (LV_COORD_MIN in its y1: the
 * first piece); LV_RESULT_INVALID when none is left. */
typedef lv_result_t (*lv_image_decoder_get_area_cb_t)(
    lv_image_decoder_t* decoder,
    lv_image_decoder_dsc_t* dsc,
    const lv_area_t* full_area,
    lv_area_t* decoded_area);
typedef void (*lv_image_decoder_close_f_t)(
    lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

struct lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_get_area_cb_t get_area_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
    lv_image_decoder_t* next;
};

struct lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;
    lv_image_header_t header;
    const lv_draw_buf_t* decoded; /* set by open; owned by the decoder until close */
    const lv_color32_t* palette;
    uint32_t palette_size;
    const char* error_msg;
    void* user_data; /* the decoder's own */
};

/* A decoder with no callbacks, asked before every older one. */
lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
/* NULL: the first (newest); then each older one; NULL after the last. */
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_get_area_cb(
    lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t get_area_cb);
void lv_image_decoder_set_close_cb(
    lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/* args NULL: stride_auto, no premultiplication. On LV_RESULT_INVALID nothing is left open. */
lv_result_t lv_image_decoder_open(
    lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
lv_result_t lv_image_decoder_get_area(
    lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area, lv_area_t* decoded_area);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);
/* What the arguments ask of a decoded buffer: premultiplied alpha, the smallest stride. Works in
 * place on a buffer the decoder allocated, else on a copy (the returned buffer, which the
 * decoder then owns); NULL when a copy cannot be had. */
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded);

/* ---- drawing --------------------------------------------------------------------------------- */

typedef struct {
    const void* src;
    lv_opa_t opa;
    lv_color_t recolor;   /* the colour of alpha-only images */
    lv_opa_t recolor_opa; /* how far other images are pulled toward recolor */
} lv_draw_image_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Decodes dsc->src and blends it with its top-left corner at coords' (clipped to the layer). */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
/* Blends decoded pixels (any format) with their top-left corner at (x, y). */
void lv_draw_image_buf(
    lv_layer_t* layer,
    const lv_draw_image_dsc_t* dsc,
    const lv_image_header_t* header,
    const uint8_t* data,
    int32_t x,
    int32_t y);

/* ---- the image widget -------------------------------------------------------------------------
 * Content-sized to its source's header; draws the source at its content area's top-left corner
 * with the image_opa and image_recolor styles of its main part. A source whose header no decoder
 * gives leaves the image without one (lv_image_get_src NULL). A file path is copied; a
 * descriptor must outlive the image. */

extern const lv_obj_class_t lv_image_class;

typedef struct {
    lv_obj_t obj;
    const void* src; /* the descriptor, or the image's own copy of the path */
    lv_image_src_t src_type;
    int32_t w;
    int32_t h;
    lv_color_format_t cf;
} lv_image_t;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* NULL clears the source. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

/* ---- the canvas ---------------------------------------------------------------------------------
 * An image that shows a pixel buffer the caller owns, in LV_COLOR_FORMAT_ARGB8888 (blue, green,
 * red, alpha); content-sized to the buffer. Changes to the buffer by hand show after
 * lv_obj_invalidate. */

extern const lv_obj_class_t lv_canvas_class;

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;
} lv_canvas_t;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* buf of at least w * h * 4 bytes; NULL detaches the buffer. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/* Every pixel becomes color at opacity opa (stored, not blended). */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* Copies src_area of src_buf (ARGB8888) into canvas_area; both areas the same size and inside
 * their buffers. */
void lv_canvas_copy_buf(
    lv_obj_t* obj,
    const lv_area_t* canvas_area,
    const lv_draw_buf_t* src_buf,
    const lv_area_t* src_area);

#ifdef __cplusplus
}
#endif
