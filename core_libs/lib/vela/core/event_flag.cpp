/*
 * Wraps a statically created kernel event group and an event-loop link in one heap block, so that
 * threads, interrupts and event loops can meet on the same bits. Each operation checks its
 * arguments, picks the kernel's thread or interrupt call by context, then tells the link about the
 * change through one helper. The block must outlive its watchers: freeing requires an empty link.
 */
#include <core/event_flag.h>

#include <core/check.h>
#include <core/critical.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>
#include <vela_reg.h>

#include <stdlib.h>

/* One heap block: the kernel event group, then the link. */
struct VelaEventFlag {
    StaticEventGroup_t container;
    VelaEventLoopLink event_loop_link;
};

/* The kernel keeps the top byte of a group's bits for itself. */
#define VELA_EVENT_FLAG_INVALID_BITS 0xFF000000U

namespace {

bool in_isr() {
    return __get_IPSR() != 0U;
}

EventGroupHandle_t handle(VelaEventFlag* event_flag) {
    return reinterpret_cast<EventGroupHandle_t>(&event_flag->container);
}

// The link is touched inside a critical section, because both threads and interrupts reach it
// through here.
void notify(VelaEventFlag* event_flag, VelaEventLoopEvent event) {
    __VelaCriticalInfo info = __vela_critical_enter();
    vela_event_loop_link_notify(&event_flag->event_loop_link, event);
    __vela_critical_exit(info);
}

} // namespace

VelaEventFlag* vela_event_flag_alloc(void) {
    vela_check(!in_isr());
    // Zeroed memory leaves both link items null, the state that vela_event_flag_free insists on.
    VelaEventFlag* event_flag = static_cast<VelaEventFlag*>(calloc(1, sizeof(VelaEventFlag)));
    // The kernel returns the address of the buffer it was given, so handle() can derive the handle
    // by a cast and no separate pointer is stored.
    vela_check(xEventGroupCreateStatic(&event_flag->container) == handle(event_flag));
    return event_flag;
}

void vela_event_flag_free(VelaEventFlag* event_flag) {
    vela_check(event_flag);
    vela_check(!in_isr());
    vela_check(
        event_flag->event_loop_link.item_in == NULL &&
        event_flag->event_loop_link.item_out == NULL);
    vEventGroupDelete(handle(event_flag));
    free(event_flag);
}

uint32_t vela_event_flag_set(VelaEventFlag* event_flag, uint32_t flags) {
    vela_check(event_flag);
    vela_check((flags & VELA_EVENT_FLAG_INVALID_BITS) == 0U);
    uint32_t result;
    if (in_isr()) {
        // Carried out later on the timer thread.
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(handle(event_flag), flags, &woken) != pdPASS) {
            return VelaFlagErrorResource;
        }
        // Switches on leaving the interrupt if queuing the request woke a timer thread of higher
        // priority than the interrupted one.
        portYIELD_FROM_ISR(woken);
        result = flags;
        if (result & flags)
            notify(event_flag, VelaEventLoopEventIn);
        return result;
    }
    // No other thread runs until the link is told: one woken or made ready by these bits may
    // free the flag as soon as it runs (an API lock's client does).
    vTaskSuspendAll();
    // The result can lack bits just set: if a waiting thread takes bit 0 and clears it, setting
    // 0x1 on an empty group returns 0 and no In event follows.
    result = xEventGroupSetBits(handle(event_flag), flags);
    if (result & flags)
        notify(event_flag, VelaEventLoopEventIn);
    (void)xTaskResumeAll();
    return result;
}

uint32_t vela_event_flag_clear(VelaEventFlag* event_flag, uint32_t flags) {
    vela_check(event_flag);
    vela_check((flags & VELA_EVENT_FLAG_INVALID_BITS) == 0U);
    uint32_t result;
    if (in_isr()) {
        result = xEventGroupGetBitsFromISR(handle(event_flag));
        if (xEventGroupClearBitsFromISR(handle(event_flag), flags) != pdPASS) {
            return VelaFlagErrorResource;
        }
    } else {
        result = xEventGroupClearBits(handle(event_flag), flags);
    }
    // The result holds the bits from before: with 0x5 set, clearing 0x4 notifies, clearing 0x2
    // does not.
    if (result & flags)
        notify(event_flag, VelaEventLoopEventOut);
    return result;
}

uint32_t vela_event_flag_wait(
    VelaEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    vela_check(event_flag);
    vela_check(!in_isr());
    vela_check((flags & VELA_EVENT_FLAG_INVALID_BITS) == 0U);

    const bool wait_all = (options & VelaFlagWaitAll) != 0U;
    const bool clear = (options & VelaFlagNoClear) == 0U;
    const uint32_t result = xEventGroupWaitBits(
        handle(event_flag), flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);
    // The kernel returns the current bits on a time-out too, so success must be worked out here:
    // for flags 0x3, a result of 0x1 satisfies wait-any but not wait-all.
    const bool satisfied = wait_all ? (result & flags) == flags : (result & flags) != 0U;
    if (!satisfied)
        return timeout == 0 ? VelaFlagErrorResource : VelaFlagErrorTimeout;
    notify(event_flag, VelaEventLoopEventOut);
    return result;
}

uint32_t vela_event_flag_get(VelaEventFlag* event_flag) {
    vela_check(event_flag);
    if (in_isr())
        return xEventGroupGetBitsFromISR(handle(event_flag));
    return xEventGroupGetBits(handle(event_flag));
}
