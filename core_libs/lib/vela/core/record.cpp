// The record registry: a string-keyed map of entries, each with an event flag that opens wait on
// with the registry unlocked, so a create can always proceed while opens wait.
#include <core/record.h>

#include <core/check.h>
#include <core/record_i.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stdlib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop

namespace {

// Null until vela_record_init has run; the public functions check it before they touch the mutex.
VelaRecord* vela_record = nullptr;

// Largest value of the 16-bit counters. It is tested before an increment, so a counter at 65535
// crashes instead of wrapping to 0.
constexpr uint16_t kCountMax = 0xFFFF;

void vela_record_lock(void) {
    vela_check(vela_mutex_acquire(vela_record->mutex, VelaWaitForever) == VelaStatusOk);
}

void vela_record_unlock(void) {
    vela_check(vela_mutex_release(vela_record->mutex) == VelaStatusOk);
}

// With the registry locked. An open of a name nobody created yet leaves an empty entry.
VelaRecordData* vela_record_data_get_or_create(const char* name) {
    // Even a lookup needs the lock, because shgeti writes its result into the map's own header.
    ptrdiff_t index = shgeti(vela_record->records, name);
    if (index >= 0) {
        return vela_record->records[index].value;
    }
    VelaRecordData* record = static_cast<VelaRecordData*>(calloc(1, sizeof(VelaRecordData)));
    record->flags = vela_event_flag_alloc();
    // May move the records array. Callers keep the VelaRecordData pointer, which stays valid, and
    // not a pointer into the array.
    shput(vela_record->records, name, record);
    return record;
}

// Turns a total timeout into what is left of it. With start 100 and timeout 50, tick 130 gives 20
// and tick 160 gives 0. The unsigned subtraction also holds across a tick wrap: start 0xFFFFFFF0
// and now 0x10 give 32 elapsed ticks.
uint32_t vela_record_calc_ready_timeout(uint32_t start_ticks, uint32_t timeout) {
    if (timeout == VelaWaitForever) {
        return VelaWaitForever;
    }
    uint32_t elapsed = xTaskGetTickCount() - start_ticks;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

// True when the ready flag is there at the end of the wait.
bool vela_record_data_wait_for_ready(VelaRecordData* record, uint32_t timeout) {
    // NoClear leaves the flag set, so one create releases all waiters and later opens pass without
    // waiting.
    uint32_t result = vela_event_flag_wait(
        record->flags, VelaRecordFlagReady, VelaFlagWaitAny | VelaFlagNoClear, timeout);
    if (result & VelaFlagError) {
        if (timeout == VelaWaitForever) {
            vela_crash(nullptr);
        }
        // The wait reports an expired timeout and a failed poll with different codes; only the one
        // that fits the timeout is accepted, and other errors crash.
        bool expected = (result == VelaFlagErrorTimeout && timeout != 0) ||
                        (result == VelaFlagErrorResource && timeout == 0);
        vela_check(expected);
        return false;
    }
    return (result & VelaRecordFlagReady) != 0;
}

} // namespace

extern "C" {

void vela_record_init(void) {
    vela_record = static_cast<VelaRecord*>(calloc(1, sizeof(VelaRecord)));
    vela_record->mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    // Makes the map copy its keys, and has to come before the first insertion.
    sh_new_strdup(vela_record->records);
}

void vela_record_create(const char* name, void* data) {
    vela_check(vela_record);
    vela_check(name);
    vela_check(data);
    vela_record_lock();
    VelaRecordData* record = vela_record_data_get_or_create(name);
    // An entry left by a waiting open has no owner and no data, so it passes and is filled in; a
    // name already created fails.
    vela_check(record->owner == nullptr && record->data == nullptr && record->pending_count == 0);
    record->owner = vela_thread_get_current_id();
    record->data = data;
    // Set after the data is stored and with the lock held, so a woken open that takes the lock
    // finds the data.
    vela_event_flag_set(record->flags, VelaRecordFlagReady);
    vela_record_unlock();
}

void* vela_record_open(const char* name) {
    return vela_record_open_ex(name, VelaWaitForever);
}

void* vela_record_open_ex(const char* name, uint32_t timeout) {
    vela_check(vela_record);
    vela_check(name);
    // Taken before the lock, so time spent waiting for the mutex counts against the timeout.
    uint32_t start = xTaskGetTickCount();

    vela_record_lock();
    VelaRecordData* record = vela_record_data_get_or_create(name);
    vela_check(record->waiting_count < kCountMax);
    // Counts this thread while it uses the entry with the registry unlocked; the matching
    // decrement below runs on success and on timeout alike.
    record->waiting_count++;
    vela_record_unlock();

    void* result = nullptr;
    for (;;) {
        uint32_t remaining = vela_record_calc_ready_timeout(start, timeout);
        if (!vela_record_data_wait_for_ready(record, remaining)) {
            break;
        }
        vela_record_lock();
        // The flag was seen without the lock, so the data is read again under it, together with
        // the holder count. If it is null, the loop waits again with the time that is left.
        if (record->data) {
            vela_check(record->holders_count < kCountMax);
            record->holders_count++;
            result = record->data;
        }
        vela_record_unlock();
        if (result) {
            break;
        }
    }

    vela_record_lock();
    if (record->waiting_count == 0) {
        vela_crash("Waiting count mismatch");
    }
    record->waiting_count--;
    vela_record_unlock();
    return result;
}

void vela_record_close(const char* name) {
    vela_check(vela_record);
    vela_check(name);
    vela_record_lock();
    // A plain lookup, so closing an unknown name crashes and does not add an empty entry.
    ptrdiff_t index = shgeti(vela_record->records, name);
    vela_check(index >= 0);
    VelaRecordData* record = vela_record->records[index].value;
    // One close lowers one counter only. With pending_count at 2 the first close leaves 1, and the
    // second reaches 0 and sets Released. Closes are counted, not tied to the thread that opened.
    if (record->pending_count) {
        record->pending_count--;
        if (record->pending_count == 0) {
            vela_event_flag_set(record->flags, VelaRecordFlagReleased);
        }
    } else if (record->holders_count) {
        record->holders_count--;
    } else {
        vela_crash("Closed more times than opened");
    }
    vela_record_unlock();
}

} // extern "C"
