/* Internal flash: geometry, page erase and page programming of the main array, OTP block
 * addresses. Erase and program are for the update worker thread only; they run with interrupts
 * masked and never return an error: a controller time-out crashes with a short text, an error
 * flag, a page out of range, null data, a bad length or a lock that does not take is a failed
 * check. The geometry functions may be called from anywhere. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalOtpBlockOtp1 = 1,
    VelaHalOtpBlockOtp2 = 2,
    VelaHalOtpBlockOtp3 = 3,
    VelaHalOtpBlockOtp4 = 4,
} VelaHalFlashOtpBlock;

/* Once at bring-up: clears the PA15 pull-up option bit when it is set (the device then reloads
 * its option bytes, which resets it). */
void vela_hal_flash_init(void);

size_t vela_hal_flash_get_base(void);
size_t vela_hal_flash_get_page_size(void);
/* End of the flash (exclusive): base + size from the flash-size word (4096 KiB when unset). */
size_t vela_hal_flash_get_free_end_address(void);
/* -1 outside [base, base + size); otherwise (address - base) / page size. */
int16_t vela_hal_flash_get_page_number(size_t address);

void vela_hal_flash_erase(const uint8_t page);
/* Erases the page, then writes length bytes (1..8192) of data from its start. */
void vela_hal_flash_program_page(const uint8_t page, const uint8_t* data, uint16_t length);

uint32_t vela_hal_flash_otp_get_block_address(VelaHalFlashOtpBlock block);

#ifdef __cplusplus
}
#endif
