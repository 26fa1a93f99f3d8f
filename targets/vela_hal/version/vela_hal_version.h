/* Device identity: the OTP identity blocks, the unique ID and the hardware target the updater
 * compares against an update package. vela_hal_version_init runs once before the scheduler and
 * fills the identity; afterwards any thread or interrupt may read it. Empty or foreign OTP blocks
 * are no error: the identity falls back to "Unknown", a unique-ID based MAC address and this
 * build's own hardware target. Nothing here crashes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalVersionColorUnknown = 0,
    VelaHalVersionColorWhite = 1,
} VelaHalVersionColor;

typedef enum {
    VelaHalVersionKeyCurveNone = 0,
    VelaHalVersionKeyCurveSecp224r1 = 1,
} VelaHalVersionKeyCurve;

void vela_hal_version_init(void);

/* hw_target of OTP block 1 when it is valid, otherwise this build's target (22). */
uint8_t vela_hal_version_get_hw_target(void);
/* The hardware target equals this build's. */
bool vela_hal_version_check_target_match(void);

/* block 1 to 4 (false for others) */
bool vela_hal_version_is_otp_valid(uint8_t block);
const char* vela_hal_version_get_model_code(void);
const char* vela_hal_version_get_hw_version_code(void);
const uint8_t* vela_hal_version_get_usb_mac(void); /* 6 bytes */
const uint8_t* vela_hal_version_get_uid(void);     /* 12 bytes, most significant first */

#ifdef __cplusplus
}
#endif
