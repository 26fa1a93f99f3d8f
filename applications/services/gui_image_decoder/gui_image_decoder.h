/* The GUI's image decoder, registered with the toolkit under the name "BIN" (call
 * lv_bin_decoder_init once, after lv_init, on the toolkit's thread or with lv_lock held). It
 * decodes image descriptors compiled into the program and image files whose extension is
 * "image": a 12-byte little-endian header (magic 0x19, colour format, flags, width, height,
 * stride, reserved) and the pixel rows; a file whose first byte is not 0x19 has the older layout,
 * where that byte is the colour format. File images are marked modifiable. Compressed images are
 * refused (no decompressor in this system). Every refusal of outside input is a toolkit warning
 * and LV_RESULT_INVALID: no file makes it crash or read outside what it read. The decoded buffer
 * belongs to the decoder until lv_bin_decoder_close. */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the decoder (asked before every decoder registered earlier). */
lv_image_decoder_t* lv_bin_decoder_init(void);

lv_result_t lv_bin_decoder_info(
    lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header);
lv_result_t lv_bin_decoder_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
/* The whole image in one piece. */
lv_result_t lv_bin_decoder_get_area(
    lv_image_decoder_t* decoder,
    lv_image_decoder_dsc_t* dsc,
    const lv_area_t* full_area,
    lv_area_t* decoded_area);
void lv_bin_decoder_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
