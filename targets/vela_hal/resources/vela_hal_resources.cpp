/*
 * Defines the board's pin table as constant port and pin pairs, and switches on what pin users
 * need before they touch a pin. The early set-up clocks the GPIO ports first and then enables the
 * external-interrupt lines in the interrupt controller. The early tear-down turns the port clocks
 * off again.
 */
#include "vela_hal_resources.h"

#include <vela_hal_bus.h>
#include <vela_hal_nvic.h>

// Constants have internal linkage in C++ by default; the extern declarations in the header make
// these visible to other files, so a new pin needs its declaration there too.
const GpioPin gpio_usart1_tx = {GPIOB, GPIO_PIN_6};
const GpioPin gpio_usart1_rx = {GPIOB, GPIO_PIN_7};
// PB3 and PB4 start as JTAG pins after a reset, until they are configured for the serial port.
const GpioPin gpio_usart1_rts = {GPIOB, GPIO_PIN_3};
const GpioPin gpio_usart1_cts = {GPIOB, GPIO_PIN_4};
const GpioPin gpio_usart2_tx = {GPIOA, GPIO_PIN_2};
const GpioPin gpio_usart2_rx = {GPIOA, GPIO_PIN_3};
const GpioPin gpio_log_usart_tx = {GPIOC, GPIO_PIN_3};
const GpioPin gpio_log_usart_rx = {GPIOC, GPIO_PIN_2};

const GpioPin gpio_917_rst = {GPIOA, GPIO_PIN_4};
const GpioPin gpio_917_swo = {GPIOC, GPIO_PIN_7};

const GpioPin gpio_i2c1_scl = {GPIOB, GPIO_PIN_8};
const GpioPin gpio_i2c1_sda = {GPIOB, GPIO_PIN_9};

const GpioPin gpio_sd_card_d0 = {GPIOC, GPIO_PIN_8};
const GpioPin gpio_sd_card_d1 = {GPIOC, GPIO_PIN_9};
const GpioPin gpio_sd_card_d2 = {GPIOC, GPIO_PIN_10};
const GpioPin gpio_sd_card_d3 = {GPIOC, GPIO_PIN_11};
const GpioPin gpio_sd_card_ck = {GPIOC, GPIO_PIN_12};
const GpioPin gpio_sd_card_cmd = {GPIOD, GPIO_PIN_2};

const GpioPin gpio_back_display_spi_sclk = {GPIOA, GPIO_PIN_5};
const GpioPin gpio_back_display_spi_sdin = {GPIOA, GPIO_PIN_7};
const GpioPin gpio_back_display_cs = {GPIOA, GPIO_PIN_6};
const GpioPin gpio_back_display_dc = {GPIOD, GPIO_PIN_3};
const GpioPin gpio_back_display_vcc_en = {GPIOD, GPIO_PIN_1};
const GpioPin gpio_back_display_fr = {GPIOD, GPIO_PIN_4};

const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIOB, GPIO_PIN_1};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIOB, GPIO_PIN_0};
const GpioPin gpio_front_display_dclk_ospi_clk = {GPIOB, GPIO_PIN_10};
const GpioPin gpio_front_display_gclk = {GPIOA, GPIO_PIN_0};
const GpioPin gpio_front_display_scan_latch = {GPIOE, GPIO_PIN_0};
const GpioPin gpio_front_display_scan_clk = {GPIOE, GPIO_PIN_1};
const GpioPin gpio_front_display_scan_sdi = {GPIOE, GPIO_PIN_2};
const GpioPin gpio_front_display_power_en = {GPIOE, GPIO_PIN_3};

const GpioPin gpio_bq25798_irq = {GPIOC, GPIO_PIN_6};
const GpioPin gpio_ucpd_cc1 = {GPIOA, GPIO_PIN_15};
const GpioPin gpio_ucpd_cc2 = {GPIOB, GPIO_PIN_15};
const GpioPin gpio_usb_dm = {GPIOA, GPIO_PIN_11};
const GpioPin gpio_usb_dp = {GPIOA, GPIO_PIN_12};

const GpioPin gpio_i2s_sck = {GPIOA, GPIO_PIN_8};
const GpioPin gpio_i2s_fs = {GPIOA, GPIO_PIN_9};
const GpioPin gpio_i2s_sd = {GPIOA, GPIO_PIN_10};
const GpioPin gpio_audio_en = {GPIOH, GPIO_PIN_3};

void vela_hal_resources_init_early(void) {
    // Relies on the bus enumerators for ports A to J being consecutive.
    for (int bus = VelaHalBusGPIOA; bus <= VelaHalBusGPIOJ; ++bus) {
        vela_hal_bus_enable(static_cast<VelaHalBus>(bus));
    }
    // The sixteen EXTI interrupt numbers are consecutive on this device, so a plain count reaches
    // each line.
    for (int irq = EXTI0_IRQn; irq <= EXTI15_IRQn; ++irq) {
        vela_hal_nvic_enable(irq);
    }
}

// Pin registers cannot be used after this until the port clocks are on again.
void vela_hal_resources_deinit_early(void) {
    for (int bus = VelaHalBusGPIOA; bus <= VelaHalBusGPIOJ; ++bus) {
        vela_hal_bus_disable(static_cast<VelaHalBus>(bus));
    }
}
