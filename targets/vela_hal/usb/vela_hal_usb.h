/* The USB core brought to a defined state: PHY and core clocked, power switches on, the core
 * reset, the device soft-disconnected (it never connects to a host in this system). Called once
 * from the bring-up on the Init thread. A failing step logs its Error line (tag "VelaHalUsb")
 * and ends the start there; nothing crashes. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when every step completed. */
bool vela_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
