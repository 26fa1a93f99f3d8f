/* The NS4168 class-D amplifier: only its enable line (high = on). ns4168_alloc takes the pin
 * constant (kept by reference, never freed in this system); ns4168_init switches the amplifier
 * off. A null pin or handle crashes. Threads and start-up code. */
#pragma once

#include <vela_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NS4168 {
    const GpioPin* gpio_pin;
} NS4168;

NS4168* ns4168_alloc(const GpioPin* gpio_pin);
void ns4168_init(NS4168* ns4168);

#ifdef __cplusplus
}
#endif
