/* The I2C bus (I2C1 on PB9 SDA / PB8 SCL) and its handle. A thread acquires the handle for a
 * group of transfers (taking the bus mutex) and releases it after; transfers block the caller
 * until done or until their time limit. A transfer through a handle that is not current, a
 * null pointer, or vela_hal_i2c_tx with a time limit of 0 crash; a NACK, a bus that stays busy
 * or a time-out is a false result. Addresses are in the 8-bit form (7-bit address << 1). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <stm32u5xx.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalI2cBusEventInit = 0,
    VelaHalI2cBusEventDeinit = 1,
    VelaHalI2cBusEventLock = 2,
    VelaHalI2cBusEventUnlock = 3,
    VelaHalI2cBusEventActivate = 4,
    VelaHalI2cBusEventDeactivate = 5,
} VelaHalI2cBusEvent;

typedef enum {
    VelaHalI2cBusHandleEventActivate = 0,
    VelaHalI2cBusHandleEventDeactivate = 1,
} VelaHalI2cBusHandleEvent;

typedef enum {
    VelaHalI2cBeginStart = 0,
    VelaHalI2cBeginRestart = 1,
    VelaHalI2cBeginResume = 2,
} VelaHalI2cBegin;

/* Stop: automatic stop. AwaitRestart: the bus is held until a Restart (or a stop). Pause: held
 * in reload mode, so the next transfer continues it with Resume (no new start). */
typedef enum {
    VelaHalI2cEndStop = 0,
    VelaHalI2cEndAwaitRestart = 1,
    VelaHalI2cEndPause = 2,
} VelaHalI2cEnd;

typedef struct VelaHalI2cBus VelaHalI2cBus;
typedef struct VelaHalI2cBusHandle VelaHalI2cBusHandle;

typedef void (*VelaHalI2cBusEventCallback)(VelaHalI2cBus* bus, VelaHalI2cBusEvent event);
typedef void (*VelaHalI2cBusHandleEventCallback)(
    VelaHalI2cBusHandle* handle, VelaHalI2cBusHandleEvent event);

struct VelaHalI2cBus {
    I2C_TypeDef* i2c;
    VelaHalI2cBusHandle* current_handle;
    VelaHalI2cBusEventCallback callback;
};

struct VelaHalI2cBusHandle {
    VelaHalI2cBus* bus;
    VelaHalI2cBusHandleEventCallback callback;
};

extern VelaHalI2cBus vela_hal_i2c_bus_1;
extern VelaHalI2cBusHandle vela_hal_i2c_handle_1;

/* Bring-up: bus objects before the scheduler, "Init OK" on the Init thread. */
void vela_hal_i2c_init_early(void);
void vela_hal_i2c_deinit_early(void);
void vela_hal_i2c_init(void);

void vela_hal_i2c_acquire(VelaHalI2cBusHandle* handle);
void vela_hal_i2c_release(VelaHalI2cBusHandle* handle);

bool vela_hal_i2c_tx_ext(
    VelaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    VelaHalI2cBegin begin,
    VelaHalI2cEnd end,
    uint32_t timeout_ms);
bool vela_hal_i2c_rx_ext(
    VelaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    VelaHalI2cBegin begin,
    VelaHalI2cEnd end,
    uint32_t timeout_ms);

bool vela_hal_i2c_tx(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout_ms);
bool vela_hal_i2c_rx(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout_ms);
/* A write then a read, each with its own start and stop. */
bool vela_hal_i2c_trx(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout_ms);
bool vela_hal_i2c_read_reg_8(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, uint32_t timeout_ms);
bool vela_hal_i2c_read_mem(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_addr,
    uint8_t* data,
    size_t len,
    uint32_t timeout_ms);
bool vela_hal_i2c_write_reg_8(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data, uint32_t timeout_ms);
/* The value most significant byte first. */
bool vela_hal_i2c_write_reg_16(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
