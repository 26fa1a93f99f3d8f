/* Update of the wireless co-processor through its UART bootloader: one image per run, on the
 * calling thread's own event loop. A run resets the co-processor into its bootloader, answers the
 * menu (leader, rate change, image type and slot), sends the image with the Kermit engine, waits
 * for the verdict, and always leaves the co-processor reset into its application with USART2
 * released. The image is read through an SlUpdaterFileApi that the owner sets (a storage file).
 * Alloc, run and free on one thread (a VelaThread); the serial interrupt only fills the 512-byte
 * receive buffer, and bytes that do not fit are dropped, counted, and logged once per run.
 * Anything the co-processor sends ends the run in SlUpdaterStatusOk or SlUpdaterStatusFailure.
 * Misuse crashes: a null updater or path, a run without file api or progress callback, a run
 * while one is in progress. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef void (*SlUpdaterProgressCallback)(
    SlUpdaterProgressPhase phase, uint8_t percent, void* context);

/* How a run reads its image: open for reading (false when it cannot), read (0 at the end,
 * negative when the file cannot be read: the run then fails), position and size in bytes,
 * close. */
typedef struct {
    bool (*open)(void* context, const char* path);
    int32_t (*read)(void* context, uint8_t* buffer, int32_t length);
    uint64_t (*tell)(void* context);
    uint64_t (*size)(void* context);
    void (*close)(void* context);
} SlUpdaterFileApi;

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_file_api(SlUpdater* updater, const SlUpdaterFileApi* api, void* context);
void sl_updater_set_progress_callback(
    SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
/* baud_throttle: row of the rate table (0: 921600, 1: 460800, 2: 230400, 3: 115200, 4: 38400,
 * 5: 9600; above 5 is taken as 5). */
SlUpdaterStatus sl_updater_run(
    SlUpdater* updater,
    const char* path,
    bool is_stack_image,
    uint8_t install_timeout_seconds,
    uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
