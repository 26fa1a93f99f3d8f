/* GPIO pins and their external-interrupt callbacks. Configuration and the callback table are for
 * threads and start-up code (critical sections inside); reads and writes may come from anywhere.
 * An unknown port or a pin mask without exactly one bit crashes ("Invalid argument"); a missing
 * pin or callback, or a second callback on a pin number (of any port), is a failed check.
 * Callbacks run in the line's interrupt (EXTI0..EXTI15, handlers defined here). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <stm32u5xx.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    GPIO_TypeDef* port;
    uint16_t pin; /* one bit set */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef enum {
    GpioAltFn0 = 0,
    GpioAltFn1,
    GpioAltFn2,
    GpioAltFn3,
    GpioAltFn4,
    GpioAltFn5,
    GpioAltFn6,
    GpioAltFn7,
    GpioAltFn8,
    GpioAltFn9,
    GpioAltFn10,
    GpioAltFn11,
    GpioAltFn12,
    GpioAltFn13,
    GpioAltFn14,
    GpioAltFn15,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* ctx);

void vela_hal_gpio_init_ex(
    const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void vela_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* No pull, low speed. */
void vela_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

void vela_hal_gpio_write(const GpioPin* gpio, bool state);
bool vela_hal_gpio_read(const GpioPin* gpio);

/* Stores the callback of the pin's line and unmasks the line. */
void vela_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
/* Masks the line and empties its slot. */
void vela_hal_gpio_remove_int_callback(const GpioPin* gpio);
void vela_hal_gpio_enable_int_callback(const GpioPin* gpio);
void vela_hal_gpio_disable_int_callback(const GpioPin* gpio);

/* Index of the pin's bit (0..15). */
uint8_t vela_hal_gpio_get_pin_num(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
