/*
 * Calls the hardware modules' start-up and shut-down steps in a fixed sequence and keeps no state
 * or result of its own. Modules with both an early and a later step, such as clock, I2C, RTC and
 * NVM, depend on the early function having run first.
 */
#include "vela_hal.h"

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_dma.h>
#include <vela_hal_flash.h>
#include <vela_hal_i2c.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_mpu.h>
#include <vela_hal_nvm.h>
#include <vela_hal_os.h>
#include <vela_hal_random.h>
#include <vela_hal_resources.h>
#include <vela_hal_rtc.h>
#include <vela_hal_sai.h>
#include <vela_hal_sd.h>
#include <vela_hal_serial.h>
#include <vela_hal_spi.h>
#include <vela_hal_usb.h>
#include <vela_hal_version.h>

void vela_hal_init_early(void) {
    vela_hal_cortex_init_early();
    vela_hal_mpu_init_early();
    vela_hal_clock_init_early();
    vela_hal_bus_init_early();
    vela_hal_dma_init_early();
    vela_hal_resources_init_early();
    vela_hal_os_init();
    vela_hal_spi_config_init_early();
    vela_hal_i2c_init_early();
    vela_hal_rtc_init_early();
    vela_hal_nvm_init_early();
    vela_hal_version_init();
}

// Goes through its modules in the reverse of their start-up order, RTC first and bus last.
void vela_hal_deinit_early(void) {
    vela_hal_rtc_deinit_early();
    vela_hal_i2c_deinit_early();
    vela_hal_resources_deinit_early();
    vela_hal_dma_deinit_early();
    vela_hal_bus_deinit_early();
    /* clock: nothing to undo */
}

void vela_hal_init(void) {
    vela_hal_clock_init();
    vela_hal_serial_control_init();
    vela_hal_nvm_init();
    /* the card itself is brought up by the storage service */
    vela_hal_sdmmc_init(false);
    vela_hal_random_init();
    vela_hal_rtc_init();
    // Turns on the separate memory, bus and usage fault handlers; a fault taken while they are off
    // escalates to HardFault, without their detailed report.
    vela_hal_interrupt_init();
    vela_hal_flash_init();
    vela_hal_spi_config_init();
    vela_hal_i2c_init();
    vela_hal_usb_init();
    vela_hal_sai_init();
}
