// Install functions of every model on the board (one line each, defined in the model's folder).
#pragma once

namespace sim {
void install_rcc();
void install_pwr();
void install_flash();
void install_syscfg();
void install_gpio();
void install_exti();
void install_usart();
void install_i2c();
void install_spi();
void install_gpdma();
void install_rng();
void install_usb();
void install_sai();
void install_bkpsram();
void install_rtc();
void install_sdmmc();
void install_coproc();
void install_uart_link();
void install_charger();
void install_back_panel();
void install_panel_views();
void install_ucpd();
void install_pd_source();
void install_octospi();
void install_tim();
void install_front_panel();
void install_faults();
} // namespace sim
