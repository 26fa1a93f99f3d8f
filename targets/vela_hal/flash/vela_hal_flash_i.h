/* Internal steps of the flash driver, exposed for its own translation unit and tests. */
#pragma once

#include "vela_hal_flash.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_hal_flash_unlock(void);
void vela_hal_flash_lock(void);
void vela_hal_flash_ob_unlock(void);
/* Programs data[*programmed .. length) by quad-words at page_start + *programmed, the last one
 * padded with 0xFF; advances *programmed. */
bool vela_hal_flash_program_quad_word_remainder(
    uint32_t page_start, uint16_t* programmed, const uint8_t* data, uint16_t length);

#ifdef __cplusplus
}
#endif
