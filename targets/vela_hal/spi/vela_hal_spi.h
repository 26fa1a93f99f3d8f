/* The SPI bus (SPI1) and its one handle, the back display's. A thread acquires the handle for a
 * group of transfers (taking the bus mutex), transmits, and releases it. A transfer through a
 * handle that is not current, null data or a size of 0 crash. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <stm32u5xx.h>
#include <vela_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalSpiBusEventInit = 0,
    VelaHalSpiBusEventDeinit = 1,
    VelaHalSpiBusEventLock = 2,
    VelaHalSpiBusEventUnlock = 3,
    VelaHalSpiBusEventActivate = 4,
    VelaHalSpiBusEventDeactivate = 5,
} VelaHalSpiBusEvent;

typedef enum {
    VelaHalSpiBusHandleEventInit = 0,
    VelaHalSpiBusHandleEventDeinit = 1,
    VelaHalSpiBusHandleEventActivate = 2,
    VelaHalSpiBusHandleEventDeactivate = 3,
} VelaHalSpiBusHandleEvent;

/* Each field in the peripheral's own register encoding. */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VelaHalSpiBusCfg;

typedef struct VelaHalSpiBus VelaHalSpiBus;
typedef struct VelaHalSpiBusHandle VelaHalSpiBusHandle;

typedef void (*VelaHalSpiBusEventCallback)(VelaHalSpiBus* bus, VelaHalSpiBusEvent event);
typedef void (*VelaHalSpiBusHandleEventCallback)(
    VelaHalSpiBusHandle* handle, VelaHalSpiBusHandleEvent event);

struct VelaHalSpiBus {
    SPI_TypeDef* spi;
    VelaHalSpiBusEventCallback callback;
    VelaHalSpiBusHandle* current_handle;
};

struct VelaHalSpiBusHandle {
    VelaHalSpiBus* bus;
    VelaHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern VelaHalSpiBus vela_hal_spi_bus_1;
extern VelaHalSpiBusHandle vela_hal_spi_bus_handle_back_display;
extern const VelaHalSpiBusCfg vela_hal_spi_preset_back_display;

/* Bring-up: bus objects and handle pins before the scheduler, "Init OK" on the Init thread. */
void vela_hal_spi_config_init_early(void);
void vela_hal_spi_config_init(void);

void vela_hal_spi_acquire(VelaHalSpiBusHandle* handle);
void vela_hal_spi_release(VelaHalSpiBusHandle* handle);
/* Always true: the time limit is not used. */
bool vela_hal_spi_bus_tx(
    VelaHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
