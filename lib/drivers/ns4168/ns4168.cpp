#include "ns4168.h"

#include <core/check.h>
#include <stdlib.h>

NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    vela_check(gpio_pin);
    NS4168* ns4168 = (NS4168*)malloc(sizeof(NS4168));
    ns4168->gpio_pin = gpio_pin;
    return ns4168;
}

void ns4168_init(NS4168* ns4168) {
    vela_check(ns4168);
    /* Low before the pin becomes an output, so the amplifier never sees a high glitch. */
    vela_hal_gpio_write(ns4168->gpio_pin, false);
    vela_hal_gpio_init_simple(ns4168->gpio_pin, GpioModeOutputPushPull);
}
