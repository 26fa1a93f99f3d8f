/* Serial driver and control internals: the port state, the resource table, the control's
 * messages. For the serial module's own files and tests. */
#pragma once

#include "vela_hal_serial.h"

#include <core/api_lock.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VelaHalSerialTxCallback)(
    VelaHalSerialHandle* handle, VelaHalSerialTxEvent event, void* context);

/* State of one port, reached through vela_hal_serial by port id. The callbacks are declared
   receive first but their contexts transmit first, so assign the fields by name: a positional
   initialiser in callback order would swap the two contexts. */
typedef struct {
    VelaHalSerialHandle* handle;
    USART_TypeDef* periph_ptr;
    VelaHalSerialRxCallback rx_callback;
    VelaHalSerialTxCallback tx_callback;
    void* tx_callback_context;
    void* rx_callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
} VelaHalSerial;

/* The pins of one port. Since only USART1 has both flow-control pins, code that walks the table
   must not assume that rts and cts are both present. */
typedef struct {
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
} VelaHalSerialGpio;

typedef struct {
    USART_TypeDef* periph;
    GpioAltFn alt_fn;
    VelaHalSerialGpio gpio;
    VelaHalInterruptId irq;
    uint32_t tx_dma_request;
    uint32_t rx_dma_request;
    VelaHalBus bus;
    bool clock_sel_in_ccipr2; /* the kernel clock selection field is in CCIPR2, else CCIPR1 */
    uint32_t clock_sel_pos;   /* two-bit selection field; 1 selects SYSCLK */
} VelaHalSerialResources;

/* Both tables are indexed by VelaHalSerialId, 0 to 5. VelaHalSerialIdMax (6) also stands for "no
   port", so rule it out before indexing. */
extern VelaHalSerial* vela_hal_serial[VelaHalSerialIdMax];
extern const VelaHalSerialResources vela_hal_serial_resources[VelaHalSerialIdMax];

/* The port's interrupt handler (context: the handle). */
void vela_hal_serial_irq_callback(void* context);

typedef enum {
    VelaHalSerialControlMessageTypeStop = 0,
    VelaHalSerialControlMessageTypeAcquire = 1,
    VelaHalSerialControlMessageTypeRelease = 2,
    VelaHalSerialControlMessageTypeIsBusy = 3,
    VelaHalSerialControlMessageTypeLogging = 4,
} VelaHalSerialControlMessageType;

/* One request to the control thread. input and output are untyped, so type alone tells the
   receiver how to read them. What they point to must stay alive until the request has been
   handled. */
typedef struct {
    VelaHalSerialControlMessageType type;
    VelaApiLock api_lock;
    void* input;
    void* output;
} VelaHalSerialControlMessage;

/* id may be VelaHalSerialIdMax for "no log port", in which case it must not be used as an index. */
typedef struct {
    VelaHalSerialId id;
    uint32_t baud_rate;
} VelaHalSerialControlMessageInputLogging;

/* The handles are stored by value, so a pointer to one is good only as long as this object exists. */
typedef struct {
    VelaHalSerialHandle handles[VelaHalSerialIdMax];
    VelaMessageQueue* queue;
    VelaThread* thread;
    VelaHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VelaLogHandler log_handler;
    VelaHalSerialHandle* log_serial;
} VelaHalSerialControl;

extern VelaHalSerialControl* vela_hal_serial_control;

#ifdef __cplusplus
}
#endif
