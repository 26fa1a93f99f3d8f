/*
 * Builds the device identity once and serves it from static memory. vela_hal_version_init reads
 * the unique ID, checks OTP blocks 1 to 4, and takes the model, version text and MAC address from
 * block 1 or from fallbacks. The getters read only that stored result, so they need no lock as
 * long as init has finished before the first call.
 */
#include "vela_hal_version.h"
#include "vela_hal_version_i.h"

#include <core/log.h>
#include <version/version.h>

#include <vela_reg.h>

#include <stdio.h>
#include <string.h>

#define TAG "VelaHalVersion"

#ifndef VELA_HAL_VERSION_USB_OUI
// A build may define its own prefix as three comma-separated bytes. The first byte here, 0x02,
// marks the address as locally administered and unicast.
#define VELA_HAL_VERSION_USB_OUI 0x02, 0x56, 0x4C
#endif

namespace {

constexpr uint8_t kUsbOui[3] = {VELA_HAL_VERSION_USB_OUI};
constexpr uint32_t kOtpBlockBytes = 128;

VelaHalVersionState state;
// Block 1 stays in memory because vela_hal_version_get_hw_target decodes it again later; of the
// other blocks only the valid flags are kept.
uint8_t otp1_raw[kOtpBlockBytes];

// Fills all 128 bytes of out in 32 word reads. memcpy lets out have any alignment.
void read_block(uint8_t block, uint8_t* out) {
    uint32_t base = VELA_HAL_OTP_BLOCK_ADDRESS(block);
    for (uint32_t i = 0; i < kOtpBlockBytes; i += 4) {
        uint32_t word = vela_mem_read32(base + i);
        memcpy(out + i, &word, 4);
    }
}

// Provisioned: not erased over the record's size, the magic and the block's own number.
bool block_valid(uint8_t block, size_t size, uint8_t* raw) {
    read_block(block, raw);
    bool erased = true;
    // One byte other than 0xFF within the record is enough to count as written; bytes beyond size
    // are not looked at.
    for (size_t i = 0; i < size; i++) {
        if (raw[i] != 0xFF) {
            erased = false;
            break;
        }
    }
    VelaHalFlashOtpHeader header;
    memcpy(&header, raw, sizeof(header));
    // Comparing the index rejects a well-formed record that was written to the wrong block.
    return !erased && header.magic == VELA_HAL_FLASH_OTP_MAGIC && header.index == block;
}

} // namespace

extern "C" {

void vela_hal_version_init(void) {
    uint8_t uid[12];
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t word = vela_mem_read32(VELA_HAL_UID_ADDRESS + 4 * i);
        memcpy(uid + 4 * i, &word, 4);
    }
    // The words were copied in little-endian order, so uid[11] is the top byte of the last word
    // and becomes hw_uid[0].
    for (int i = 0; i < 12; i++)
        state.hw_uid[i] = uid[11 - i];

    // Each call overwrites the previous block, which is fine because only the returned flag is
    // used.
    uint8_t scratch[kOtpBlockBytes];
    state.otp1_valid = block_valid(1, sizeof(Otp1Data), otp1_raw);
    state.otp2_valid = block_valid(2, sizeof(Otp2Data), scratch);
    state.otp3_valid = block_valid(3, sizeof(Otp3Data), scratch);
    state.otp4_valid = block_valid(4, sizeof(Otp4Data), scratch);

    Otp1Data otp1;
    memcpy(&otp1, otp1_raw, sizeof(otp1));
    if (state.otp1_valid) {
        // hw_model fills its field without a guaranteed terminator, so one is added; model_code
        // must be at least one byte longer than hw_model.
        memcpy(state.model_code, otp1.hw_model, sizeof(otp1.hw_model));
        state.model_code[sizeof(otp1.hw_model)] = '\0';
        // Version 1, target 22, body 3 and connect 2 give "1.F22.B3.C2".
        snprintf(
            state.hw_version_code,
            sizeof(state.hw_version_code),
            "%hhu.F%hhu.B%hhu.C%hhu",
            otp1.hw_version,
            otp1.hw_target,
            otp1.hw_body,
            otp1.hw_connect);
        memcpy(state.usb_mac, otp1.u5_usb_mac, sizeof(state.usb_mac));
    } else {
        strcpy(state.model_code, "Unknown");
        strcpy(state.hw_version_code, "Unknown");
        uint32_t uid0 = vela_mem_read32(VELA_HAL_UID_ADDRESS);
        uint32_t uid1 = vela_mem_read32(VELA_HAL_UID_ADDRESS + 4);
        memcpy(state.usb_mac, kUsbOui, sizeof(kUsbOui));
        // Taken from the unique ID, so the address is the same after every start. With uid0
        // 0x00230041 and uid1 0x33325110 the last three bytes are 23, 41 and 32.
        state.usb_mac[3] = static_cast<uint8_t>(uid0 >> 16);
        state.usb_mac[4] = static_cast<uint8_t>(uid0);
        state.usb_mac[5] = static_cast<uint8_t>(uid1 >> 16);
    }

    auto text = [](bool valid) { return valid ? "valid" : "empty"; };
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s",
        text(state.otp1_valid),
        text(state.otp2_valid),
        text(state.otp3_valid),
        text(state.otp4_valid));
}

uint8_t vela_hal_version_get_hw_target(void) {
    if (state.otp1_valid) {
        // Decoded from the saved copy, so a call does not touch the OTP memory.
        Otp1Data otp1;
        memcpy(&otp1, otp1_raw, sizeof(otp1));
        return otp1.hw_target;
    }
    return version_get_target(version_get());
}

bool vela_hal_version_check_target_match(void) {
    return vela_hal_version_get_hw_target() == version_get_target(nullptr);
}

bool vela_hal_version_is_otp_valid(uint8_t block) {
    switch (block) {
    case 1:
        return state.otp1_valid;
    case 2:
        return state.otp2_valid;
    case 3:
        return state.otp3_valid;
    case 4:
        return state.otp4_valid;
    default:
        return false;
    }
}

// The pointer leads into the static state: it is never null, stays valid, and must not be freed.
const char* vela_hal_version_get_model_code(void) {
    return state.model_code;
}
const char* vela_hal_version_get_hw_version_code(void) {
    return state.hw_version_code;
}
// Raw bytes without a terminator, so not to be handled as a string.
const uint8_t* vela_hal_version_get_usb_mac(void) {
    return state.usb_mac;
}
const uint8_t* vela_hal_version_get_uid(void) {
    return state.hw_uid;
}

} // extern "C"
