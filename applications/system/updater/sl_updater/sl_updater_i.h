/* Co-processor updater internals, for the updater and its tests. */
#pragma once

#include "sl_updater.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/stream_buffer.h>
#include <core/vela_string.h>
#include <kermit.h>
#include <vela_hal_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SL_UPDATER_RX_BUFFER_SIZE 512

/* Steps of the bootloader dialogue, named after what is awaited or done next. A run starts at
   Init, and the two Install results are final. */
typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderStateValue;
typedef uint8_t Si917BootloaderState;

/* One row of the rate menu; only the first character of choice is sent. */
typedef struct {
    const char* choice; /* menu key */
    uint32_t baudrate;  /* our rate after the change */
} SlUpdaterBaudeRate;

extern const SlUpdaterBaudeRate sl_updater_baudrate[6];

struct SlUpdater {
    VelaEventLoop* event_loop;
    VelaStreamBuffer* rx_buffer;
    VelaString* rx_string;
    VelaHalSerialHandle* serial_handle;
    VelaEventLoopTimer* idle_timer;
    VelaEventLoopTimer* resend_timer; /* the Kermit sender's own time-out, once per packet sent */
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    /* Row of sl_updater_baudrate, already limited to 0..5. */
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    /* Borrowed from the owner, like file_context; never freed here. */
    const SlUpdaterFileApi* file_api;
    void* file_context;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    volatile uint32_t rx_dropped; /* bytes the full receive buffer could not take, this run */
};

/* One step of the dialogue over the text received so far (rx_string), as each received batch
 * brings; on the updater's thread. */
void sl_updater_dialogue_step(SlUpdater* updater);

#ifdef __cplusplus
}
#endif
