// Event groups. Waiters keep their condition in their control block; a set walks the waiters,
// wakes every satisfied one and then clears the bits those asked to clear. Interrupts never
// touch a group: their set and clear are pended to the timer task.
#include "kernel_private.h"

#include "event_groups.h"

using namespace kernel;

namespace {

// The top byte is kept out of every group: waits, sets and clears assert that their masks leave it
// zero, so bits 0 to 23 are the usable events.
constexpr EventBits_t kControlBits = 0xFF000000u;

// Lives either in its own heap block or inside the caller's StaticEventGroup_t, which is why the
// size and alignment asserts below must hold.
struct EventGroup {
    EventBits_t bits;
    List waiting;
    // 1 only for a group from xEventGroupCreate; vEventGroupDelete frees the memory on this flag
    // alone.
    uint8_t dynamic;
};

static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");
static_assert(alignof(EventGroup) <= alignof(StaticEventGroup_t), "StaticEventGroup_t alignment");

EventGroup* eg_of(EventGroupHandle_t h) {
    configASSERT(h != nullptr);
    return reinterpret_cast<EventGroup*>(h);
}

// With bits 0x5 and wanted 0x6, "any" holds through bit 2 while "all" fails for lack of bit 1. An
// empty `wanted` would make "all" true at once, so wait() refuses it.
bool satisfied(EventBits_t bits, EventBits_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

// Wakes every waiter whose condition now holds; returns whether a yield is due.
bool release_waiters(EventGroup* g) {
    // Runs inside the caller's critical section, since it walks the wait list and changes the
    // bits. The caller passes the result to yield_if after leaving.
    bool yield = false;
    EventBits_t clear = 0;
    ListItem* item = g->waiting.head;
    while (item) {
        // Read before unblock, which takes the item off this list and so loses its link.
        ListItem* next = item->next;
        Tcb* t = static_cast<Tcb*>(item->owner);
        if (satisfied(g->bits, t->eg_wait_bits, t->eg_flags & kEgWaitAll)) {
            if (t->eg_flags & kEgClearOnExit)
                clear |= t->eg_wait_bits;
            // The waiter gets the bits as they were before any clearing, so it can see which event
            // woke it.
            t->eg_result = g->bits;
            t->eg_flags |= kEgSatisfied;
            if (unblock(t))
                yield = true;
        }
        item = next;
    }
    // Clearing waits until the walk is over so that all waiters are judged against the same bits.
    // With bits 0x3, one task waiting for 0x1 with clear-on-exit and another for all of 0x3, both
    // wake, and the group is left with 0x2.
    g->bits &= ~clear;
    return yield;
}

// Common body of xEventGroupWaitBits (`set` is 0) and xEventGroupSync. The first critical section
// sets, tests and, if needed, blocks; the second runs when the blocked task resumes and finds out
// whether a setter, a deletion or the timeout ended the wait.
EventBits_t wait(
    EventGroup* g,
    EventBits_t set,
    EventBits_t wanted,
    bool clear_on_exit,
    bool all,
    TickType_t ticks) {
    configASSERT((wanted & kControlBits) == 0 && wanted != 0);
    configASSERT((set & kControlBits) == 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && ticks != 0));
    EventBits_t result;
    bool blocked = false;
    taskENTER_CRITICAL();
    bool yield = false;
    // A sync judges by the bits it saw plus its own, even if a released waiter cleared some.
    EventBits_t view = g->bits | set;
    // Releasing the others may clear bits this caller also needs. Say three tasks sync on 0x7, two
    // already wait with bits 0x3, and the third sets 0x4: both are woken and the group drops to 0,
    // yet `view` is still 0x7, so the third returns at once too.
    if (set) {
        g->bits |= set;
        yield = release_waiters(g);
    }
    if (satisfied(view, wanted, all)) {
        result = view;
        if (clear_on_exit)
            g->bits &= ~wanted;
    } else if (ticks == 0) {
        // A poll that fails reports what is left after its own set and any clearing by released
        // waiters, not `view`.
        result = g->bits;
    } else {
        Tcb* t = current_tcb;
        t->eg_wait_bits = wanted;
        // Overwrites the whole byte, so kEgSatisfied starts out clear and can only come from a
        // setter or a deletion during this wait.
        t->eg_flags =
            static_cast<uint8_t>((all ? kEgWaitAll : 0) | (clear_on_exit ? kEgClearOnExit : 0));
        t->eg_result = 0;
        block_current(&g->waiting, ticks);
        blocked = true;
        result = 0;
    }
    taskEXIT_CRITICAL();
    if (!blocked) {
        yield_if(yield);
        return result;
    }

    taskENTER_CRITICAL();
    Tcb* t = current_tcb;
    if (t->eg_flags & kEgSatisfied) {
        result = t->eg_result; // the setter already cleared what we asked for
    } else {
        // timed out; the bits may have been set since without this task seeing them
        result = g->bits;
        // After a timeout the condition is tested once more. If it holds by now, it counts as a
        // success and the requested clear is done here, because no setter did it for this task.
        if (satisfied(result, wanted, all) && clear_on_exit)
            g->bits &= ~wanted;
    }
    // Leaves no flag behind for the task's next wait.
    t->eg_flags = 0;
    taskEXIT_CRITICAL();
    return result & ~kControlBits;
}

} // namespace

EventGroupHandle_t xEventGroupCreate(void) {
    EventGroup* g = static_cast<EventGroup*>(pvPortMalloc(sizeof(EventGroup)));
    if (!g)
        return nullptr;
    // All zero is a valid empty group: no bits set and a wait list with null ends.
    memset(g, 0, sizeof(*g));
    g->dynamic = 1;
    return reinterpret_cast<EventGroupHandle_t>(g);
}

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    configASSERT(pxEventGroupBuffer != nullptr);
    EventGroup* g = reinterpret_cast<EventGroup*>(pxEventGroupBuffer);
    // Also leaves `dynamic` at 0, so deletion never frees the caller's buffer.
    memset(g, 0, sizeof(*g));
    return reinterpret_cast<EventGroupHandle_t>(g);
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroup* g = eg_of(xEventGroup);
    bool yield = false;
    taskENTER_CRITICAL();
    // unblock removes the task from the list, so the head moves on until the list is empty.
    while (g->waiting.head) {
        Tcb* t = static_cast<Tcb*>(g->waiting.head->owner);
        t->eg_result = 0;
        t->eg_flags |= kEgSatisfied; // ends the wait without touching the group again
        if (unblock(t))
            yield = true;
    }
    taskEXIT_CRITICAL();
    // Freed before the yield, which is possible because the woken tasks take their result from
    // their own control block, not from the group.
    if (g->dynamic)
        vPortFree(g);
    yield_if(yield);
}

EventBits_t xEventGroupWaitBits(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit,
    const BaseType_t xWaitForAllBits,
    TickType_t xTicksToWait) {
    return wait(
        eg_of(xEventGroup),
        0,
        uxBitsToWaitFor,
        xClearOnExit != pdFALSE,
        xWaitForAllBits != pdFALSE,
        xTicksToWait);
}

EventBits_t xEventGroupSync(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    const EventBits_t uxBitsToWaitFor,
    TickType_t xTicksToWait) {
    // A sync always waits for all its bits and clears them on exit, so the group is ready for the
    // next round.
    return wait(eg_of(xEventGroup), uxBitsToSet, uxBitsToWaitFor, true, true, xTicksToWait);
}

// Returns the bits from before the clear. No waiter needs checking, because removing bits cannot
// satisfy one.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroup* g = eg_of(xEventGroup);
    configASSERT((uxBitsToClear & kControlBits) == 0);
    taskENTER_CRITICAL();
    EventBits_t before = g->bits;
    g->bits &= ~uxBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroup* g = eg_of(xEventGroup);
    configASSERT((uxBitsToSet & kControlBits) == 0);
    taskENTER_CRITICAL();
    g->bits |= uxBitsToSet;
    bool yield = release_waiters(g);
    // Taken after the release, so bits that woken waiters asked to clear are already missing:
    // setting 0x1 for a clear-on-exit waiter on 0x1 returns a value without bit 0.
    EventBits_t after = g->bits;
    taskEXIT_CRITICAL();
    yield_if(yield);
    return after;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    EventGroup* g = eg_of(xEventGroup);
    UBaseType_t m = portSET_INTERRUPT_MASK_FROM_ISR();
    EventBits_t bits = g->bits;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(m);
    return bits;
}

void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

// The arguments are checked here, in the caller's context, rather than later in the callback. The
// result is that of the pend request; the bits change only when the callback runs.
BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    BaseType_t* pxHigherPriorityTaskWoken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(xEventGroup != nullptr);
    configASSERT((uxBitsToSet & kControlBits) == 0);
    return xTimerPendFunctionCallFromISR(
        vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t
xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(xEventGroup != nullptr);
    configASSERT((uxBitsToClear & kControlBits) == 0);
    // Passes no woken flag, so the interrupt gets no hint from this call that a switch is due.
    return xTimerPendFunctionCallFromISR(
        vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}
