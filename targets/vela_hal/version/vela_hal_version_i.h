/* Private to the identity: OTP block layouts (packed, little-endian) and the identity state. */
#pragma once

#include "vela_hal_version.h"

#include <stdint.h>

#define VELA_HAL_FLASH_OTP_MAGIC 0x3713u
/* Blocks are numbered from 1 and lie 0x80 bytes apart: block 1 is at 0x0BFA0000, block 4 at
   0x0BFA0180. An n of 0 would wrap to an address below the first block. */
#define VELA_HAL_OTP_BLOCK_ADDRESS(n) (0x0BFA0000u + 0x80u * ((n)-1u))
#define VELA_HAL_UID_ADDRESS 0x0BFA0700u

typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} VelaHalFlashOtpHeader;

typedef struct __attribute__((packed)) {
    VelaHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8];
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    VelaHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    VelaHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

/* 4 + 12 + 56 + 56 = 128 bytes, the whole 0x80 stride between blocks, so one more field would run
   into the next block's addresses. */
typedef struct __attribute__((packed)) {
    VelaHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

#ifdef __cplusplus
/* Checked where C++ includes the header. For example, Otp1Data is 4 + 4 + 6 + 8 + 4 = 26 with no
   padding. */
static_assert(
    sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10 && sizeof(Otp3Data) == 61 &&
        sizeof(Otp4Data) == 128,
    "OTP block layouts");
#endif

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    /* The 8 characters of hw_model plus a terminator. */
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} VelaHalVersionState;
