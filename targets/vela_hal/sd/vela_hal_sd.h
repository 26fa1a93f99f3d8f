/* The memory card on SDMMC1: identification (MMC first, then SD), 4-bit bus at the fastest clock
 * the card kind allows, and 512-byte block reads and writes by the peripheral's internal DMA.
 * vela_hal_sdmmc_init once (with or without scheduler support), then vela_hal_sdmmc_init_card;
 * the card is alive from a successful bring-up until a block transfer fails in its DMA phase and
 * still fails after three retries (a CRC or time-out failure is retried once the card is back in
 * its transfer state; a refusal by the card is not).
 * One caller at a time (the storage thread). Card faults are VelaHalSdError results with log
 * lines (tag "VelaHalSDMMC"); a null info pointer, an unaligned DMA buffer and an unknown card
 * type are failed checks. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalSdTypeSC = 0,
    VelaHalSdTypeHCXC = 1,
    VelaHalSdTypeMMCLowCapacity = 2,
    VelaHalSdTypeMMCHighCapacity = 3,
} VelaHalSdType;

typedef enum {
    VelaHalSdVersion1 = 0,
    VelaHalSdVersion2 = 1,
} VelaHalSdVersion;

typedef enum {
    VelaHalSdSpeedNormal = 0,
    VelaHalSdSpeedHigh = 1,
    VelaHalSdSpeedUltraHigh = 2,
} VelaHalSdSpeed;

typedef enum {
    VelaHalSdErrorNone = 0,
    VelaHalSdErrorDataCrcFail = 1,
    VelaHalSdErrorDataTimeout = 2,
    VelaHalSdErrorTxUnderrun = 3,
    VelaHalSdErrorRxOverrun = 4,
    VelaHalSdErrorAddrMisaligned = 5,
    VelaHalSdErrorBlockLenErr = 6,
    VelaHalSdErrorEraseSeqErr = 7,
    VelaHalSdErrorBadEraseParam = 8,
    VelaHalSdErrorWriteProtViolation = 9,
    VelaHalSdErrorLockUnlockFailed = 10,
    VelaHalSdErrorComCrcFailed = 11,
    VelaHalSdErrorIllegalCmd = 12,
    VelaHalSdErrorCardEccFailed = 13,
    VelaHalSdErrorCcErr = 14,
    VelaHalSdErrorGeneralUnknownErr = 15,
    VelaHalSdErrorStreamReadUnderrun = 16,
    VelaHalSdErrorStreamWriteOverrun = 17,
    VelaHalSdErrorCidCsdOverwrite = 18,
    VelaHalSdErrorWpEraseSkip = 19,
    VelaHalSdErrorCardEccDisabled = 20,
    VelaHalSdErrorEraseReset = 21,
    VelaHalSdErrorAkeSeqErr = 22,
    VelaHalSdErrorInvalidVoltRange = 23,
    VelaHalSdErrorAddrOutOfRange = 24,
    VelaHalSdErrorRequestNotApplicable = 25,
    VelaHalSdErrorParam = 26,
    VelaHalSdErrorUnsupportedFeature = 27,
    VelaHalSdErrorBusy = 28,
    VelaHalSdErrorDma = 29,
    VelaHalSdErrorTimeout = 30,
    VelaHalSdErrorCardAbsent = 31,
    VelaHalSdErrorOther = 32,
} VelaHalSdError;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    VelaHalSdVersion version;
    VelaHalSdType type;
    VelaHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VelaHalSdInfo;

void vela_hal_sdmmc_init(bool have_rtos);
VelaHalSdError vela_hal_sdmmc_init_card(void);
VelaHalSdError
vela_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
VelaHalSdError vela_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
VelaHalSdError vela_hal_sdmmc_get_card_info(VelaHalSdInfo* out);
bool vela_hal_sd_alive(void);

/* The error code of the low-level layer's error bits (the lowest bit set decides). */
VelaHalSdError vela_hal_sdmmc_translate_error(uint32_t error_bits);

#ifdef __cplusplus
}
#endif
