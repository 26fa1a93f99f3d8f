/*
 * Drives the co-processor's bootloader menu as a state machine on an event loop. Received bytes go
 * from the serial interrupt through rx_buffer into rx_string, where each batch is searched for the
 * prompt that bootloader_state expects, or fed to the Kermit engine during the upload. The engine
 * reads the image and sends its packets through the two hooks in kermit_io. The idle timer ends a
 * run without progress, and the resend timer repeats an unanswered packet. The file API and
 * progress callback must be set before a run, whose result is read from the state in which the
 * loop stopped.
 */
#include "sl_updater_i.h"

#include <kermit_i.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <vela_hal_power_917.h>

#include <stdlib.h>
#include <string.h>

#define TAG "SlUpdater"

namespace {

constexpr uint32_t kStartBaudRate = 115200;
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kTickMs = 100;
constexpr uint8_t kKermitTimeoutSeconds = 2;
// A lost or damaged answer is dropped: the sender resends its packet after this long, before the
// receiver's own time-out (the one we offer) would repeat the answer, so one loss costs 1 s and
// the watchdog sees two losses in a row without ending the run.
constexpr uint32_t kKermitResendMs = 1000;
// Index of the last row of sl_updater_baudrate; the two must change together.
constexpr uint8_t kLastThrottle = 5;
// Text waiting for a prompt is kept to this size (its tail): longer than any prompt, and a
// co-processor that talks without end cannot fill the heap.
constexpr size_t kRxStringKeep = 128;
constexpr size_t kRxStringLimit = 1024;

// Leaves bootloader_state as it is, because sl_updater_run derives its result from it: stopping in
// anything but InstallSuccess is a failure.
void stop(SlUpdater* updater) {
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "Stopping event loop, state: %d", (int)updater->bootloader_state);
    vela_event_loop_stop(updater->event_loop);
}

// Looks for the prompt anywhere in the collected text. A miss keeps the text, so a prompt split
// over two batches is found when its rest arrives; a hit empties the string, including whatever
// followed the prompt, so that an old prompt cannot match twice.
bool check_rx_for(SlUpdater* updater, const char* text) {
    if (vela_string_search_str(updater->rx_string, text, 0) == (size_t)-1)
        return false;
    vela_string_reset(updater->rx_string);
    return true;
}

void send_key(SlUpdater* updater, char key) {
    uint8_t byte = (uint8_t)key;
    vela_hal_serial_tx(updater->serial_handle, &byte, 1, VelaWaitForever);
}

void report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    updater->progress_callback(phase, percent, updater->progress_callback_context);
}

// The engine's read hook. Progress is reported only when bytes were read; 0 and negative results
// go back to the engine unchanged.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, int32_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    int32_t got = updater->file_api->read(updater->file_context, buffer, length);
    if (got > 0) {
        uint64_t pos = updater->file_api->tell(updater->file_context);
        uint64_t size = updater->file_api->size(updater->file_context);
        // The position already includes this read. The + 1 avoids a division by zero and holds the
        // upload below 100: for 999 bytes, position 500 gives 50 and the end gives 99900 / 1000 =
        // 99.
        report(updater, SlUpdaterProgressPhaseUploading, (uint8_t)(pos * 100 / (size + 1)));
    }
    return got;
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, int32_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    vela_log_print_format(VelaLogLevelTrace, TAG, "Sending %d bytes", (int)length);
    vela_hal_serial_tx(updater->serial_handle, buffer, (size_t)length, VelaWaitForever);
    // the packet has left (the FIFO's last bytes aside): its answer is due from now
    vela_event_loop_timer_start(updater->resend_timer, kKermitResendMs);
    return length;
}

// Fires when no new send has restarted the timer in time. The state and activity tests make a late
// expiry after the transfer harmless to the dialogue.
void resend_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    if (updater->bootloader_state != Si917BootloaderStateKermitSend ||
        !kermit_is_active(updater->kermit))
        return;
    // Once the engine gives up on the packet the loop stops in KermitSend, which the run reports
    // as a failure.
    if (!kermit_resend(updater->kermit)) {
        vela_log_print_format(VelaLogLevelError, TAG, "Kermit error");
        stop(updater);
    }
}

const KermitIo kermit_io = {kermit_src_file_read, kermit_comms_send};

// Runs in the interrupt and touches only rx_buffer and rx_dropped; rx_string belongs to the event
// loop's callbacks. The loop empties the receiver completely, since one event may stand for
// several bytes.
void serial_rx_callback(VelaHalSerialHandle* handle, VelaHalSerialRxEvent events, void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    vela_check(handle == updater->serial_handle);
    if (!(events & VelaHalSerialRxEventData))
        return;
    while (vela_hal_serial_rx_available(handle)) {
        uint8_t byte = vela_hal_serial_rx(handle);
        // Never wait in the interrupt: what does not fit is dropped and counted.
        if (vela_stream_buffer_send(updater->rx_buffer, &byte, 1, 0) != 1)
            updater->rx_dropped = updater->rx_dropped + 1;
    }
}

// Moves both ends to the rate picked by baud_throttle. The row index is not the menu key: throttle
// 0 sends '4' for 921600, throttle 3 sends '5' for 115200.
void change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate* row = &sl_updater_baudrate[updater->baud_throttle];
    send_key(updater, row->choice[0]);
    vela_log_print_format(
        VelaLogLevelInfo, TAG, "UART Baud Rate speed request sent: %s", row->choice);
    // Our side changes only after the key was sent, because the bootloader still listens at the
    // old rate for that key.
    vela_hal_serial_set_baud_rate(updater->serial_handle, row->baudrate);
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "Reference baud set %ld",
        (long)vela_hal_serial_get_baud_rate(updater->serial_handle));
    // 'U' is 0x55, whose alternating bits suit rate detection; the measurement below expects a
    // frame of the same value from the other side.
    send_key(updater, 'U');
    if (vela_hal_serial_set_auto_baud_rate(
            updater->serial_handle, VelaHalSerialAutoBaudRateMode0x55Frame, kAutoBaudTimeoutMs)) {
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "Baud rate auto set %ld",
            (long)vela_hal_serial_get_baud_rate(updater->serial_handle));
    } else {
        vela_log_print_format(VelaLogLevelError, TAG, "Baud rate auto set failed");
    }
    // Reached after a failed measurement too: the dialogue goes on, and if no success message
    // arrives the watchdog ends the run.
    updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
}

// Without the message nothing changes, so the caller's state is tried again with the next batch.
void baud_rate_success(SlUpdater* updater) {
    if (check_rx_for(updater, "Baud Rate was updated successfully!")) {
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "BL baud rate set to %ld",
            (long)sl_updater_baudrate[updater->baud_throttle].baudrate);
        updater->bootloader_state = Si917BootloaderStateSetImageType;
    }
}

// The final state is stored before the loop is stopped, as it becomes the run's result. With
// neither text present the run stays in WaitInstall and the idle timer limits the wait.
void wait_install(SlUpdater* updater) {
    if (check_rx_for(updater, "Upgradation Successful")) {
        vela_log_print_format(VelaLogLevelWarn, TAG, "Install success");
        updater->bootloader_state = Si917BootloaderStateInstallSuccess;
        stop(updater);
    } else if (check_rx_for(updater, "Upgradation Failed")) {
        vela_log_print_format(VelaLogLevelError, TAG, "Install failed");
        updater->bootloader_state = Si917BootloaderStateInstallFail;
        stop(updater);
    }
}

void kermit_send(SlUpdater* updater) {
    if (kermit_is_active(updater->kermit)) {
        // Byte by byte until the transfer ends: what follows the last answer in the same batch
        // ("Loading...", even the verdict) is the bootloader's text, not the engine's.
        size_t size = vela_string_size(updater->rx_string);
        const uint8_t* data =
            reinterpret_cast<const uint8_t*>(vela_string_get_cstr(updater->rx_string));
        size_t used = 0;
        // The engine's hooks do not touch rx_string, so data stays valid through the loop; the
        // used bytes are cut off only afterwards.
        while (used < size && kermit_is_active(updater->kermit)) {
            if (!kermit_feed_serial_data(updater->kermit, data + used, 1)) {
                vela_log_print_format(VelaLogLevelError, TAG, "Kermit error");
                stop(updater);
                return;
            }
            used++;
        }
        // If the last answer ends at byte 8 of 20, the other 12 remain for wait_install. While the
        // transfer is still active, all bytes were used and the string becomes empty.
        vela_string_right(updater->rx_string, used);
        if (kermit_is_active(updater->kermit))
            return;
    }
    // The last packet sent armed this timer, and no answer is owed any more.
    vela_event_loop_timer_stop(updater->resend_timer);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Kermit upload complete");
    updater->bootloader_state = Si917BootloaderStateWaitInstall;
    report(updater, SlUpdaterProgressPhaseAwaitingInstall, 0);
    wait_install(updater); // the verdict may be in this batch already
}

// Handles one state per batch and returns; the next prompt is looked for when more bytes arrive.
// Only the end of the upload runs straight on into the next state.
void dialogue_step(SlUpdater* updater) {
    switch (updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if (check_rx_for(updater, "Enter 'U'")) {
            send_key(updater, 'U');
            vela_log_print_format(VelaLogLevelInfo, TAG, "Leader sent: %c", 'U');
            updater->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        // The line ending is part of the prompt, so the key goes out only after the whole menu
        // line has arrived.
        if (check_rx_for(updater, "Change UART Baud Rate\r\n")) {
            send_key(updater, 'b');
            vela_log_print_format(
                VelaLogLevelInfo, TAG, "UART Baud Rate change request sent: %c", 'b');
            updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if (check_rx_for(updater, "5 115200\r\n"))
            change_baud_rate(updater);
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Sent again for each batch until the success message is found, as the bootloader needs a
        // leader at the new rate.
        send_key(updater, 'U');
        vela_log_print_format(VelaLogLevelInfo, TAG, "New Leader sent: %c", 'U');
        baud_rate_success(updater);
        break;
    case Si917BootloaderStateChangeBaudRateSuccess:
        baud_rate_success(updater);
        break;
    case Si917BootloaderStateSetImageType:
        if (check_rx_for(updater, "Enter Next Command")) {
            // This pause holds up the whole event loop; bytes arriving meanwhile collect in
            // rx_buffer.
            vela_delay_ms(10);
            char key = updater->is_stack_image ? 'B' : '4';
            send_key(updater, key);
            vela_log_print_format(VelaLogLevelInfo, TAG, "Image type set to: %c", key);
            updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if (check_rx_for(
                updater,
                updater->is_stack_image ? "Enter Wireless Image No(0-f)"
                                        : "Enter M4 Image No(1-f)")) {
            // The slot key follows the image type: wireless slots count from 0 and M4 slots from
            // 1, as the prompts say, and the first one is taken in both cases.
            char key = updater->is_stack_image ? '0' : '1';
            send_key(updater, key);
            vela_log_print_format(VelaLogLevelInfo, TAG, "Image slot set to: %c", key);
            updater->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if (check_rx_for(
                updater,
                updater->is_stack_image ? "Send NWP firmware(*.rps) "
                                        : "Send MCU firmware(*.rps)")) {
            vela_log_print_format(VelaLogLevelWarn, TAG, "Kermit init");
            updater->bootloader_state = Si917BootloaderStateKermitSend;
            kermit_start(updater->kermit, kKermitTimeoutSeconds);
        }
        break;
    case Si917BootloaderStateKermitSend:
        kermit_send(updater);
        break;
    case Si917BootloaderStateWaitInstall:
        wait_install(updater);
        break;
    // A batch may still be delivered after the verdict; the state is kept and the stop is
    // repeated.
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        stop(updater);
        break;
    default:
        vela_log_print_format(
            VelaLogLevelError, TAG, "Invalid state: %d", (int)updater->bootloader_state);
        stop(updater);
        break;
    }
}

// Empties rx_buffer without waiting, then takes one dialogue step over all the text gathered, so
// several chunks of 64 bytes count as one batch.
void rx_callback(VelaEventLoopObject* object, void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    vela_check(object == updater->rx_buffer);

    uint8_t chunk[64];
    size_t got;
    while ((got = vela_stream_buffer_receive(updater->rx_buffer, chunk, sizeof chunk, 0)) > 0) {
        for (size_t i = 0; i < got; i++) {
            // The text is a C string: a NUL from the line has no place in it (it is never part
            // of a prompt or a packet).
            if (chunk[i] != 0)
                vela_string_push_back(updater->rx_string, (char)chunk[i]);
        }
    }
    size_t size = vela_string_size(updater->rx_string);
    // With 1100 bytes the first 972 are dropped and the last 128 kept; up to 1024 the text stays
    // whole.
    if (size > kRxStringLimit)
        vela_string_right(updater->rx_string, size - kRxStringKeep);

    sl_updater_dialogue_step(updater);
}

// Serves two limits with one timer. In WaitInstall the first expiry, 3 s after the last progress,
// only switches the interval to the install time-out, and the next one ends the run: a time-out of
// 60 s gives about 63 s in all. A time-out of 3 s equals the interval already set, so the first
// expiry ends the run.
void idle_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    uint32_t install_ms = (uint32_t)updater->install_timeout_seconds * 1000;
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall &&
        vela_event_loop_timer_get_interval(updater->idle_timer) != install_ms) {
        vela_event_loop_timer_start(updater->idle_timer, install_ms);
        vela_log_print_format(
            VelaLogLevelInfo,
            TAG,
            "Setting install timeout to %d seconds",
            (int)updater->install_timeout_seconds);
        return;
    }
    vela_log_print_format(VelaLogLevelWarn, TAG, "Watchdog expired");
    stop(updater);
}

void tick_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    if (updater->bootloader_state != Si917BootloaderStateWaitInstall)
        return;
    // Until the idle timer has switched to the install time-out there is nothing to measure, and
    // the 0 reported at the end of the upload stands. A time-out of zero is refused here because
    // the interval is the divisor below.
    uint32_t interval = vela_event_loop_timer_get_interval(updater->idle_timer);
    if (interval != (uint32_t)updater->install_timeout_seconds * 1000 || interval == 0)
        return;
    uint32_t elapsed = interval - vela_event_loop_timer_get_remaining_time(updater->idle_timer);
    // With an interval of 60000 ms and 45000 ms remaining, 15000 * 100 / 60000 gives 25. The
    // largest interval, 255000 ms, times 100 still fits in 32 bits.
    report(updater, SlUpdaterProgressPhaseAwaitingInstall, (uint8_t)(elapsed * 100 / interval));
}

} // namespace

extern "C" {

void sl_updater_dialogue_step(SlUpdater* updater) {
    // The watchdog counts from the last step forward (a prompt answered, a packet acknowledged),
    // so that a co-processor that talks without end still ends the run.
    Si917BootloaderState before = updater->bootloader_state;
    // Taken before the step for comparison after it. Text that matches no prompt and answers that
    // lead to no new packet change none of the three values, so the watchdog keeps counting.
    bool kermit_before = kermit_is_active(updater->kermit);
    uint8_t seq_before = updater->kermit->seq_counter; // moves only when a new packet is built
    dialogue_step(updater);
    if (updater->bootloader_state != before || kermit_is_active(updater->kermit) != kermit_before ||
        updater->kermit->seq_counter != seq_before)
        vela_event_loop_timer_restart(updater->idle_timer);
}

// Indexed by baud_throttle, fastest first. Each choice is the bootloader's own menu key for that
// rate, of which change_baud_rate sends the first character.
const SlUpdaterBaudeRate sl_updater_baudrate[6] = {
    {"4", 921600},
    {"3", 460800},
    {"2", 230400},
    {"5", 115200},
    {"1", 38400},
    {"0", 9600},
};

SlUpdater* sl_updater_alloc(void) {
    vela_log_print_format(VelaLogLevelInfo, TAG, "Starting");
    SlUpdater* updater = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    updater->event_loop = vela_event_loop_alloc();
    updater->rx_buffer = vela_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    updater->rx_string = vela_string_alloc();
    updater->kermit = kermit_alloc(&kermit_io, updater);
    // Only a starting value; each run sets its own.
    updater->install_timeout_seconds = 1;
    updater->idle_timer = vela_event_loop_timer_alloc(
        updater->event_loop, idle_timer_callback, VelaEventLoopTimerTypePeriodic, updater);
    // Runs once per start, unlike the periodic idle timer, because kermit_comms_send arms it anew
    // with each packet.
    updater->resend_timer = vela_event_loop_timer_alloc(
        updater->event_loop, resend_timer_callback, VelaEventLoopTimerTypeOnce, updater);
    vela_event_loop_subscribe_stream_buffer(
        updater->event_loop, updater->rx_buffer, VelaEventLoopEventIn, rx_callback, updater);
    vela_event_loop_tick_set(updater->event_loop, kTickMs, tick_callback, updater);
    return updater;
}

// Not allowed during a run. The timers and the subscription are released before the event loop
// they belong to, and the buffer only after its subscription has gone.
void sl_updater_free(SlUpdater* updater) {
    vela_check(updater);
    vela_check(!updater->serial_handle);
    vela_event_loop_timer_free(updater->idle_timer);
    vela_event_loop_timer_free(updater->resend_timer);
    vela_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    vela_string_free(updater->rx_string);
    vela_stream_buffer_free(updater->rx_buffer);
    vela_event_loop_free(updater->event_loop);
    kermit_free(updater->kermit);
    free(updater);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Stopped");
}

// Keeps the pointers without copying the table, so both the table and its context must stay valid
// for as long as runs may use them.
void sl_updater_set_file_api(SlUpdater* updater, const SlUpdaterFileApi* api, void* context) {
    vela_check(updater && api);
    updater->file_api = api;
    updater->file_context = context;
}

// A null callback is accepted here but stops the next run at its check, since report calls it
// without testing.
void sl_updater_set_progress_callback(
    SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    vela_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

// Blocks the calling thread until a callback stops the event loop. Set-up and tear-down enclose
// the loop, and serial_handle is non-null just while the UART is held, which is how a nested run
// or an early free is detected.
SlUpdaterStatus sl_updater_run(
    SlUpdater* updater,
    const char* path,
    bool is_stack_image,
    uint8_t install_timeout_seconds,
    uint8_t baud_throttle) {
    vela_check(updater && path);
    vela_check(!updater->serial_handle);
    vela_check(updater->file_api && updater->progress_callback);

    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    // Opened before any hardware is touched, so a missing image leaves the co-processor running
    // and returns with nothing to undo.
    if (!updater->file_api->open(updater->file_context, path)) {
        vela_log_print_format(VelaLogLevelError, TAG, "Failed to open firmware file");
        return SlUpdaterStatusFileNotFound;
    }

    // A throttle of 9 becomes 5, which is 9600 baud, and keeps the table index in range.
    updater->baud_throttle = baud_throttle > kLastThrottle ? kLastThrottle : baud_throttle;
    updater->rx_dropped = 0;
    kermit_reset_state(updater->kermit);
    // Also brings the interval back to 3 s after an earlier run that had switched it to the
    // install time-out.
    vela_event_loop_timer_start(updater->idle_timer, kIdleTimeoutMs);
    updater->bootloader_state = Si917BootloaderStateInit;

    updater->serial_handle = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
    vela_check(updater->serial_handle);
    vela_hal_serial_init(updater->serial_handle, kStartBaudRate);
    // Reception is running before the reset below, so the bootloader's first output is not missed.
    vela_hal_serial_set_rx_callback(updater->serial_handle, serial_rx_callback, updater);
    vela_hal_serial_async_rx_start(updater->serial_handle, false);

    vela_hal_power_reset_917(true);
    send_key(updater, 0x00);

    vela_event_loop_run(updater->event_loop);

    // A watchdog expiry or a Kermit error leaves some earlier state behind, so everything but
    // InstallSuccess counts as a failure.
    SlUpdaterStatus status = updater->bootloader_state == Si917BootloaderStateInstallSuccess
                                 ? SlUpdaterStatusOk
                                 : SlUpdaterStatusFailure;

    vela_event_loop_timer_stop(updater->idle_timer);
    // A run stopped in the middle of the upload may leave this timer armed.
    vela_event_loop_timer_stop(updater->resend_timer);
    vela_hal_power_reset_917(false);
    // Reception ends and the callback is removed before the handle is released and cleared,
    // because the callback checks its handle against serial_handle.
    vela_hal_serial_async_rx_stop(updater->serial_handle);
    vela_hal_serial_set_rx_callback(updater->serial_handle, NULL, NULL);
    vela_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = NULL;
    updater->file_api->close(updater->file_context);
    // Read only now that the interrupt no longer changes the count.
    if (updater->rx_dropped)
        vela_log_print_format(
            VelaLogLevelWarn,
            TAG,
            "Receive buffer full: %lu bytes dropped",
            (unsigned long)updater->rx_dropped);
    return status;
}

} // extern "C"
