// One line per model: each install function creates its model for this boot, maps its registers
// and connects it to the other models (pins, buses, interrupt lines), as the board's table
// (schematic.cpp) wires it.
#include "board/board.h"

#include "board/models.h"

namespace sim {

void board_install() {
    // models append their install call here, lowest-level first
    install_rcc();
    install_pwr();
    install_flash();
    install_syscfg();
    install_gpio();
    install_exti();
    install_gpdma();
    install_usart();
    install_i2c();
    install_spi();
    install_octospi();
    install_tim();
    install_rng();
    install_usb();
    install_sai();
    install_bkpsram();
    install_rtc();
    install_sdmmc();
    install_coproc();
    install_uart_link();
    install_charger();
    install_back_panel();
    install_front_panel();
    install_ucpd();
    install_pd_source();
    install_panel_views(); // after every panel
    install_faults();
}

} // namespace sim
