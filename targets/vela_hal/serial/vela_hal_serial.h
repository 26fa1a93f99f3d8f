/* Serial ports: the driver (vela_hal_serial_*) configures one U(S)ART and moves bytes (polled
 * transmit, receive through an interrupt callback); the serial control
 * (vela_hal_serial_control_*) owns the six port handles, hands a port to one user at a time
 * and keeps the system log on its port (USART6 at 230400) whenever nobody holds that port.
 * Control calls are for threads (they wait for the "SerialControlDriver" thread); driver calls
 * are for the one thread that holds the handle, except rx_available/rx, which belong in the
 * receive callback (interrupt context). Misuse crashes: null handles, re-initialisation,
 * invalid enumeration values, unsupported rates, releasing a free handle, an empty transmit.
 * Hardware conditions are results: a transmit deadline shortens the count, a failed auto-baud
 * returns false, receive errors arrive as event bits. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalSerialIdUsart1 = 0,
    VelaHalSerialIdUsart2 = 1,
    VelaHalSerialIdUsart3 = 2,
    VelaHalSerialIdUart4 = 3,
    VelaHalSerialIdUart5 = 4,
    VelaHalSerialIdUsart6 = 5,
    VelaHalSerialIdMax = 6, /* count; also "no port" */
} VelaHalSerialId;

typedef struct {
    VelaHalSerialId id;
    bool in_use;
} VelaHalSerialHandle;

typedef enum {
    VelaHalSerialDirectionNone = 0,
    VelaHalSerialDirectionTx = 1,
    VelaHalSerialDirectionRx = 2,
    VelaHalSerialDirectionTxRx = 3,
} VelaHalSerialDirection;

typedef enum {
    VelaHalSerialConfigDataBits7 = 0,
    VelaHalSerialConfigDataBits8 = 1,
    VelaHalSerialConfigDataBits9 = 2,
} VelaHalSerialConfigDataBits;

typedef enum {
    VelaHalSerialConfigParityNone = 0,
    VelaHalSerialConfigParityEven = 1,
    VelaHalSerialConfigParityOdd = 2,
} VelaHalSerialConfigParity;

typedef enum {
    VelaHalSerialConfigStopBits_0_5 = 0,
    VelaHalSerialConfigStopBits_1 = 1,
    VelaHalSerialConfigStopBits_1_5 = 2,
    VelaHalSerialConfigStopBits_2 = 3,
} VelaHalSerialConfigStopBits;

typedef enum {
    VelaHalSerialHwFlowControlNone = 0,
    VelaHalSerialHwFlowControlRts = 1,
    VelaHalSerialHwFlowControlCts = 2,
    VelaHalSerialHwFlowControlRtsCts = 3,
} VelaHalSerialHwFlowControl;

typedef enum {
    VelaHalSerialAutoBaudRateModeStartBit = 0,
    VelaHalSerialAutoBaudRateModeFallingEdge = 1,
    VelaHalSerialAutoBaudRateMode0x7FFrame = 2,
    VelaHalSerialAutoBaudRateMode0x55Frame = 3,
} VelaHalSerialAutoBaudRateMode;

/* A bit set. Idle is never produced. */
typedef enum {
    VelaHalSerialRxEventData = 1,
    VelaHalSerialRxEventIdle = 2,
    VelaHalSerialRxEventFrameError = 4,
    VelaHalSerialRxEventNoiseError = 8,
    VelaHalSerialRxEventParityError = 16,
    VelaHalSerialRxEventOverrunError = 32,
} VelaHalSerialRxEvent;

typedef enum {
    VelaHalSerialTxEventComplete = 1,
} VelaHalSerialTxEvent;

/* Called from the port's interrupt; drains the FIFO with rx_available/rx, never blocks. */
typedef void (*VelaHalSerialRxCallback)(
    VelaHalSerialHandle* handle, VelaHalSerialRxEvent events, void* context);

/* ---- serial control ---- */

/* Once, during bring-up: the control thread and the log on USART6 at 230400. */
void vela_hal_serial_control_init(void);
/* The port's handle, or null when it is in use. The port is not initialised by this. */
VelaHalSerialHandle* vela_hal_serial_control_acquire(VelaHalSerialId id);
/* De-initialises the port and frees the handle (the log port goes back to the log). */
void vela_hal_serial_control_release(VelaHalSerialHandle* handle);
/* Whether the port is held by a user. */
bool vela_hal_serial_control_is_busy(VelaHalSerialId id);
/* The log's port (VelaHalSerialIdMax: none) and rate (9600..4000000). Nothing before init. */
void vela_hal_serial_control_set_logging_config(VelaHalSerialId id, uint32_t baud_rate);

/* ---- serial driver ---- */

void vela_hal_serial_init(VelaHalSerialHandle* handle, uint32_t baud_rate);
void vela_hal_serial_deinit(VelaHalSerialHandle* handle);
void vela_hal_serial_suspend(VelaHalSerialHandle* handle);
void vela_hal_serial_resume(VelaHalSerialHandle* handle);
void vela_hal_serial_set_config(
    VelaHalSerialHandle* handle,
    VelaHalSerialConfigDataBits data_bits,
    VelaHalSerialConfigParity parity,
    VelaHalSerialConfigStopBits stop_bits);
void vela_hal_serial_set_transfer_direction(
    VelaHalSerialHandle* handle, VelaHalSerialDirection direction);
/* Only USART1 has both flow-control pins; for other ports nothing happens. */
void vela_hal_serial_set_hw_flow_control(
    VelaHalSerialHandle* handle, VelaHalSerialHwFlowControl mode);
/* 10 <= baud_rate <= 20000000. */
bool vela_hal_serial_is_baud_rate_supported(VelaHalSerialHandle* handle, uint32_t baud_rate);
void vela_hal_serial_set_baud_rate(VelaHalSerialHandle* handle, uint32_t baud_rate);
uint32_t vela_hal_serial_get_baud_rate(VelaHalSerialHandle* handle);
/* Detects the rate from the next received frame; false only on an auto-baud error (a time-out
 * without error is true). Auto-baud stays enabled. */
bool vela_hal_serial_set_auto_baud_rate(
    VelaHalSerialHandle* handle, VelaHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);
bool vela_hal_serial_is_enabled(VelaHalSerialHandle* handle);
void vela_hal_serial_set_rx_callback(
    VelaHalSerialHandle* handle, VelaHalSerialRxCallback callback, void* context);
void vela_hal_serial_async_rx_start(VelaHalSerialHandle* handle, bool report_errors);
void vela_hal_serial_async_rx_stop(VelaHalSerialHandle* handle);
bool vela_hal_serial_rx_available(VelaHalSerialHandle* handle);
uint8_t vela_hal_serial_rx(VelaHalSerialHandle* handle);
/* Bytes written to the FIFO before the deadline (VelaWaitForever: none); returns when the last
 * byte is in the FIFO, not when it has left the wire. */
size_t vela_hal_serial_tx(
    VelaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms);
void vela_hal_serial_clear(VelaHalSerialHandle* handle, VelaHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
