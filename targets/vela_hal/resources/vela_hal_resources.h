/* The board's pins (fixed at build time) and the early set-up every pin user relies on: GPIO
 * port clocks and the sixteen external-interrupt lines. init_early/deinit_early run once, before
 * the scheduler / before jumping to another image. */
#pragma once

#include <vela_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Serial ports */
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_log_usart_rx;

/* Co-processor reset and boot-select lines */
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;

/* I2C1 */
extern const GpioPin gpio_i2c1_scl;
extern const GpioPin gpio_i2c1_sda;

/* SD card (SDMMC1) */
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;

/* Back display (SPI1) */
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_back_display_fr;

/* Front display */
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_power_en;

/* Charger, USB Type-C, USB */
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;

/* Audio (SAI1) and amplifier enable */
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_audio_en;

/* Port clocks A..J on; EXTI0..EXTI15 enabled at the common priority. */
void vela_hal_resources_init_early(void);
/* Port clocks off. */
void vela_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
