/* The audio interface SAI1 block A (I2S master transmitter, 44.1 kHz, 16-bit stereo) brought to
 * a defined, silent state with the NS4168 amplifier held off; a GPDMA channel and its interrupt
 * are prepared, no transfer is started. vela_hal_sai_init runs once on the Init thread; it
 * returns false (after an Error line) when SAI1 will not disable. No free DMA channel or an
 * impossible clock divider crash; DMA error interrupts crash with their texts. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The amplifier's driver is a library above this layer: here only its handle is named. */
typedef struct NS4168 NS4168;

typedef enum {
    VelaHalSaiEventHalfTransfer = 0,
    VelaHalSaiEventTransferComplete = 1,
} VelaHalSaiEvent;

typedef enum {
    VelaHalSaiPinDriverPeripheral = 0,
    VelaHalSaiPinDriverManual = 1,
} VelaHalSaiPinDriver;

typedef void (*VelaHalSaiCallback)(VelaHalSaiEvent event, void* context);

typedef struct {
    VelaHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t dma_data_ptr;
    uint32_t dma_data_size;
    NS4168* ns4168;
} VelaHalSai;

bool vela_hal_sai_init(void);
void vela_hal_sai_init_pins(VelaHalSaiPinDriver driver);
/* The GPDMA channel's interrupt (context: the VelaHalSai). */
void vela_hal_sai_isr(void* context);
/* Master-clock divider for a kernel clock: floor(t / 10) with t = floor(10 f / 11289600), one
 * more when t ends in 9. */
uint32_t vela_hal_sai_mckdiv(uint32_t kernel_clock_hz);

#ifdef __cplusplus
}
#endif
