/*
 * Sends bytes to the back display over SPI1 by polling, with a mutex giving the bus to one handle
 * at a time. Acquiring locks the bus, records the handle as current, starts the peripheral clock
 * and then lets the handle's callback load its preset and select the device; releasing undoes this
 * in reverse order. Transmitting and releasing both check current_handle, which changes only while
 * the mutex is held. vela_hal_spi_config_init_early has to run before the first acquire, because
 * it creates the mutex and sets up the pins.
 */
#include "vela_hal_spi.h"

#include <core/check.h>
#include <core/common_defines.h>
#include <core/log.h>
#include <core/mutex.h>
#include <vela_hal_bus.h>
#include <vela_hal_resources.h>

namespace {

constexpr GpioAltFn kSpi1AltFn = (GpioAltFn)5;

// Kept outside VelaHalSpiBus, so bus_event can serve a single bus; a second bus needs its own
// mutex and callback.
VelaMutex* bus_mutex = NULL;

void bus_event(VelaHalSpiBus* bus, VelaHalSpiBusEvent event) {
    switch (event) {
    case VelaHalSpiBusEventInit:
        bus_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case VelaHalSpiBusEventDeinit:
        vela_mutex_free(bus_mutex);
        bus_mutex = NULL;
        break;
    case VelaHalSpiBusEventLock:
        vela_check(vela_mutex_acquire(bus_mutex, VelaWaitForever) == VelaStatusOk);
        break;
    case VelaHalSpiBusEventUnlock:
        vela_check(vela_mutex_release(bus_mutex) == VelaStatusOk);
        break;
    case VelaHalSpiBusEventActivate:
        /* Kernel clock PCLK2 (160 MHz): the presets divide it for their devices. */
        MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_SPI1SEL, 0u);
        // The SPI registers can be accessed only while this clock runs. That is why acquire
        // activates the bus before the handle, and release deactivates it after the handle.
        vela_hal_bus_enable(VelaHalBusSPI1);
        break;
    case VelaHalSpiBusEventDeactivate:
        vela_hal_bus_disable(VelaHalBusSPI1);
        break;
    }
}

// Rewritten on every acquire, so nothing depends on settings surviving while the clock was off.
void program_preset(SPI_TypeDef* spi, const VelaHalSpiBusCfg* cfg) {
    vela_check(!(spi->CR1 & SPI_CR1_SPE)); /* the configuration only takes while disabled */
    // The fields are cleared before the new values go in, so no bits of an earlier preset remain.
    // DSIZE holds the frame length less one (7 is 8 bits) and MBR n divides by 2^(n+1), so 4
    // divides by 32.
    MODIFY_REG(
        spi->CFG1,
        SPI_CFG1_DSIZE | SPI_CFG1_MBR | SPI_CFG1_CRCEN,
        cfg->data_width | cfg->baud_prescaller | cfg->crc_mode);
    MODIFY_REG(
        spi->CFG2,
        SPI_CFG2_MASTER | SPI_CFG2_COMM | SPI_CFG2_CPOL | SPI_CFG2_CPHA | SPI_CFG2_SSM |
            SPI_CFG2_LSBFRST,
        cfg->mode | cfg->transfer_dir | cfg->clk_polarity | cfg->clk_phase | cfg->nss_mode |
            cfg->bit_order);
    /* Software slave select: the internal level keeps the master out of mode fault. */
    if (cfg->nss_mode & SPI_CFG2_SSM)
        SET_BIT(spi->CR1, SPI_CR1_SSI);
    WRITE_REG(spi->CRCPOLY, cfg->crc_poly);
}

void back_display_event(VelaHalSpiBusHandle* handle, VelaHalSpiBusHandleEvent event) {
    SPI_TypeDef* spi = handle->bus->spi;
    switch (event) {
    case VelaHalSpiBusHandleEventInit:
        // The level is set before the pin becomes an output, so chip select does not dip low and
        // select the display during setup.
        vela_hal_gpio_write(handle->cs, true);
        vela_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        vela_hal_gpio_init_ex(
            handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi1AltFn);
        vela_hal_gpio_init_ex(
            handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi1AltFn);
        break;
    case VelaHalSpiBusHandleEventDeinit:
        vela_hal_gpio_write(handle->cs, true);
        vela_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
        break;
    case VelaHalSpiBusHandleEventActivate:
        // The order matters: the preset needs SPE clear, and CSTART needs SPE set. Chip select
        // falls last, when the enabled peripheral already holds the clock line at its idle high
        // level, so the display sees no stray edge.
        program_preset(spi, &vela_hal_spi_preset_back_display);
        SET_BIT(spi->CR1, SPI_CR1_SPE);
        SET_BIT(spi->CR1, SPI_CR1_CSTART);
        vela_hal_gpio_write(handle->cs, false);
        break;
    case VelaHalSpiBusHandleEventDeactivate:
        // Deselects the display before the SPI stops driving the clock line. Clearing SPE also
        // lets the check in program_preset pass on the next acquire.
        vela_hal_gpio_write(handle->cs, true);
        CLEAR_BIT(spi->CR1, SPI_CR1_SPE);
        break;
    }
}

} // namespace

VelaHalSpiBus vela_hal_spi_bus_1 = {SPI1, bus_event, NULL};

// The NULL is miso: the preset only transmits, so no receive pin is set up.
VelaHalSpiBusHandle vela_hal_spi_bus_handle_back_display = {
    &vela_hal_spi_bus_1,
    back_display_event,
    NULL,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

/* Master, transmit-only simplex, 8 bits, clock idle high, data on the second edge, software
 * slave select, kernel clock / 32 (5 MHz from 160 MHz: the display controller takes about
 * 10 MHz at most), MSB first, no CRC (polynomial 7). */
const VelaHalSpiBusCfg vela_hal_spi_preset_back_display = {
    SPI_CFG2_MASTER,
    1u << SPI_CFG2_COMM_Pos,
    7u << SPI_CFG1_DSIZE_Pos,
    SPI_CFG2_CPOL,
    SPI_CFG2_CPHA,
    SPI_CFG2_SSM,
    4u << SPI_CFG1_MBR_Pos,
    0u,
    0u,
    7u,
};

void vela_hal_spi_config_init_early(void) {
    vela_hal_spi_bus_1.callback(&vela_hal_spi_bus_1, VelaHalSpiBusEventInit);
    vela_hal_spi_bus_handle_back_display.callback(
        &vela_hal_spi_bus_handle_back_display, VelaHalSpiBusHandleEventInit);
}

void vela_hal_spi_config_init(void) {
    vela_log_print_format(VelaLogLevelInfo, "VelaHalSpiConfig", "Init OK");
}

// current_handle is read only after the lock is taken. It must be NULL by then, because release
// clears it before unlocking.
void vela_hal_spi_acquire(VelaHalSpiBusHandle* handle) {
    vela_check(handle);
    VelaHalSpiBus* bus = handle->bus;
    bus->callback(bus, VelaHalSpiBusEventLock);
    vela_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    bus->callback(bus, VelaHalSpiBusEventActivate);
    handle->callback(handle, VelaHalSpiBusHandleEventActivate);
}

void vela_hal_spi_release(VelaHalSpiBusHandle* handle) {
    vela_check(handle);
    VelaHalSpiBus* bus = handle->bus;
    vela_check(bus->current_handle == handle);
    handle->callback(handle, VelaHalSpiBusHandleEventDeactivate);
    // Cleared while the mutex is still held; after the unlock this write could erase the next
    // owner's entry.
    bus->current_handle = NULL;
    bus->callback(bus, VelaHalSpiBusEventDeactivate);
    bus->callback(bus, VelaHalSpiBusEventUnlock);
}

// May be called several times within one acquire. Chip select stays low between the calls, so the
// display sees one continuous selection.
bool vela_hal_spi_bus_tx(
    VelaHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    UNUSED(timeout_ms);
    vela_check(handle);
    vela_check(handle->bus->current_handle == handle);
    vela_check(data);
    vela_check(size != 0);
    SPI_TypeDef* spi = handle->bus->spi;
    for (size_t i = 0; i < size; ++i) {
        while (!(spi->SR & SPI_SR_TXP)) {
        }
        // The access width decides how many frames enter the FIFO: a byte write queues one 8-bit
        // frame, while a 32-bit write would queue four.
        vela_reg_write8(&spi->TXDR, data[i]);
    }
    // TXP only reports room in the FIFO. Waiting for TXC means the last bit has left the wire, so
    // the caller may then release the bus, which raises chip select, without cutting off a byte.
    while (!(spi->SR & SPI_SR_TXC)) {
    }
    WRITE_REG(spi->IFCR, SPI_IFCR_OVRC);
    return true;
}
