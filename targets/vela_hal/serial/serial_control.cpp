/* The serial control: port ownership and the log port, serialised on one thread. */
#include "vela_hal_serial_i.h"

#include <core/check.h>
#include <core/common_defines.h>
#include <stdlib.h>

// Null until vela_hal_serial_control_init has run. Port ownership and the log settings in it are
// changed by the control thread, one message at a time, so the handlers need no lock.
VelaHalSerialControl* vela_hal_serial_control = NULL;

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kStackSize = 768;
// Narrower than the range the driver accepts; these limits apply to the log port only.
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

void log_callback(const uint8_t* data, size_t size, void* context) {
    // vela_hal_serial_tx rejects an empty buffer, so empty log output has to end here.
    if (size == 0)
        return;
    vela_hal_serial_tx((VelaHalSerialHandle*)context, data, size, VelaWaitForever);
}

/* Moves the log to `handle` (null: no log port). */
void log_set_handle(VelaHalSerialHandle* handle) {
    VelaHalSerialControl* control = vela_hal_serial_control;
    // The handler is removed before its port is shut down, so no log text is sent to a closed
    // port. Passing the handle already in use closes and reopens it, which is how a new baud rate
    // takes effect.
    if (control->log_serial) {
        vela_log_remove_handler(control->log_handler);
        vela_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if (handle) {
        control->log_serial = handle;
        vela_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler.callback = log_callback;
        control->log_handler.context = handle;
        // Added last, once the port can transmit.
        vela_log_add_handler(control->log_handler);
    }
}

bool handle_stop(VelaHalSerialControlMessage* message) {
    (void)message;
    // False is what ends the loop in control_thread.
    return false;
}

// Gives the port to one owner at a time; if it is taken the caller gets NULL. The handle is handed
// out with the port not initialized, so the new owner calls vela_hal_serial_init.
bool handle_acquire(VelaHalSerialControlMessage* message) {
    VelaHalSerialControl* control = vela_hal_serial_control;
    VelaHalSerialId id = *(const VelaHalSerialId*)message->input;
    vela_check(id < VelaHalSerialIdMax);
    VelaHalSerialHandle* handle = &control->handles[id];
    if (handle->in_use) {
        *(VelaHalSerialHandle**)message->output = NULL;
    } else {
        // The log leaves its port before the new owner gets it, and stays off until the port is
        // released.
        if (id == control->log_config_serial_id)
            log_set_handle(NULL);
        handle->in_use = true;
        *(VelaHalSerialHandle**)message->output = handle;
    }
    return true;
}

bool handle_release(VelaHalSerialControlMessage* message) {
    VelaHalSerialControl* control = vela_hal_serial_control;
    VelaHalSerialHandle* handle = (VelaHalSerialHandle*)message->input;
    vela_check(handle->in_use);
    // Works whether or not the owner has already shut the port down, because deinit ignores a port
    // that is not initialized.
    vela_hal_serial_deinit(handle);
    handle->in_use = false;
    // in_use is already clear, so the log can take its configured port back.
    if (handle->id == control->log_config_serial_id)
        log_set_handle(handle);
    return true;
}

bool handle_is_busy(VelaHalSerialControlMessage* message) {
    VelaHalSerialId id = *(const VelaHalSerialId*)message->input;
    vela_check(id < VelaHalSerialIdMax);
    *(bool*)message->output = vela_hal_serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(VelaHalSerialControlMessage* message) {
    VelaHalSerialControl* control = vela_hal_serial_control;
    const VelaHalSerialControlMessageInputLogging* input =
        (const VelaHalSerialControlMessageInputLogging*)message->input;
    // Both settings are stored even if the port is in use; handle_release then starts the log with
    // them. They also have to be stored first because log_set_handle reads the baud rate from
    // here.
    control->log_config_serial_id = input->id;
    control->log_config_serial_baud_rate = input->baud_rate;
    // VelaHalSerialIdMax means no log port; testing it first keeps it from indexing the handles.
    if (input->id < VelaHalSerialIdMax && !control->handles[input->id].in_use) {
        log_set_handle(&control->handles[input->id]);
    } else {
        log_set_handle(NULL);
    }
    return true;
}

typedef bool (*Handler)(VelaHalSerialControlMessage* message);
// Indexed by the message type, so the order must match the enum.
constexpr Handler kHandlers[] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging};

void dispatch(VelaHalSerialControlMessage* message, bool* go_on) {
    vela_check((uint32_t)message->type < COUNT_OF(kHandlers));
    bool result = kHandlers[message->type](message);
    // Wakes the waiting caller, and so must follow the handler: by then the output has been
    // written. The message's pointers may no longer be valid after this.
    if (message->api_lock)
        vela_api_lock_unlock(message->api_lock);
    *go_on = *go_on && result;
}

int32_t control_thread(void* context) {
    (void)context;
    VelaHalSerialControl* control = vela_hal_serial_control;
    bool go_on = true;
    while (go_on) {
        VelaHalSerialControlMessage message;
        vela_check(
            vela_message_queue_get(control->queue, &message, VelaWaitForever) == VelaStatusOk);
        dispatch(&message, &go_on);
    }
    /* After Stop, whatever is still queued is carried out before the thread ends. */
    VelaHalSerialControlMessage message;
    // A timeout of 0 makes this stop at the first empty queue. Callers still waiting are thereby
    // answered, not left blocked.
    while (vela_message_queue_get(control->queue, &message, 0) == VelaStatusOk) {
        bool ignored = true;
        dispatch(&message, &ignored);
    }
    return 0;
}

// Posts a request and blocks until the control thread has handled it. That is why input and output
// may point to the caller's local variables. Calling it from the control thread itself would wait
// forever, since that thread does the unlocking.
void send(VelaHalSerialControlMessageType type, void* input, void* output) {
    VelaHalSerialControlMessage message = {type, vela_api_lock_alloc_locked(), input, output};
    vela_check(
        vela_message_queue_put(vela_hal_serial_control->queue, &message, VelaWaitForever) ==
        VelaStatusOk);
    vela_api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

void vela_hal_serial_control_init(void) {
    vela_check(vela_hal_serial_control == NULL);
    VelaHalSerialControl* control = (VelaHalSerialControl*)malloc(sizeof(VelaHalSerialControl));
    for (uint32_t i = 0; i < VelaHalSerialIdMax; ++i)
        control->handles[i].id = (VelaHalSerialId)i;
    control->queue = vela_message_queue_alloc(kQueueLength, sizeof(VelaHalSerialControlMessage));
    control->thread =
        vela_thread_alloc_ex("SerialControlDriver", kStackSize, control_thread, control);
    vela_thread_set_priority(control->thread, VelaThreadPriorityHighest);
    // No log port until the first logging message arrives.
    control->log_config_serial_id = VelaHalSerialIdMax;
    // Published before the thread starts because control_thread reads this pointer, as does the
    // logging call below.
    vela_hal_serial_control = control;
    vela_thread_start(control->thread);
    // Handled by the new thread; on return the log port is already up.
    vela_hal_serial_control_set_logging_config(VelaHalSerialIdUsart6, 230400);
}

VelaHalSerialHandle* vela_hal_serial_control_acquire(VelaHalSerialId id) {
    vela_check(vela_hal_serial_control);
    vela_check(id < VelaHalSerialIdMax);
    VelaHalSerialHandle* output = NULL;
    send(VelaHalSerialControlMessageTypeAcquire, &id, &output);
    return output;
}

void vela_hal_serial_control_release(VelaHalSerialHandle* handle) {
    vela_check(vela_hal_serial_control);
    vela_check(handle);
    send(VelaHalSerialControlMessageTypeRelease, handle, NULL);
}

// Tells the state at the time the message was handled; another thread may acquire the port right
// after, so rely on the result of acquire.
bool vela_hal_serial_control_is_busy(VelaHalSerialId id) {
    vela_check(vela_hal_serial_control);
    vela_check(id < VelaHalSerialIdMax);
    bool output = false;
    send(VelaHalSerialControlMessageTypeIsBusy, &id, &output);
    return output;
}

void vela_hal_serial_control_set_logging_config(VelaHalSerialId id, uint32_t baud_rate) {
    // Before init this is silently ignored, unlike the other calls, which stop on a missing
    // control.
    if (!vela_hal_serial_control)
        return;
    // VelaHalSerialIdMax is allowed and switches the log off; the baud rate must be in range even
    // then.
    vela_check(id <= VelaHalSerialIdMax);
    vela_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    if (id < VelaHalSerialIdMax) {
        vela_check(vela_hal_serial_is_baud_rate_supported(
            &vela_hal_serial_control->handles[id], baud_rate));
    }
    VelaHalSerialControlMessageInputLogging input = {id, baud_rate};
    send(VelaHalSerialControlMessageTypeLogging, &input, NULL);
}
