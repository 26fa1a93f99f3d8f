/* Event groups: 24 event bits (the top 8 bits of EventBits_t are the kernel's). Setting bits
 * wakes every waiter whose condition is met. Interrupts do not set or clear bits directly: the
 * FromISR forms post the operation to the timer task ("TimersSrv"), which carries it out. */
#pragma once

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

EventGroupHandle_t xEventGroupCreate(void);
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
/* Waiters are woken; their waits end as if the time-out expired (the bits returned are 0). */
void vEventGroupDelete(EventGroupHandle_t xEventGroup);

/* Waits until any (or, with xWaitForAllBits, all) of uxBitsToWaitFor are set; returns the bits
 * at the moment the wait ended (when it timed out, the current bits). With xClearOnExit the
 * waited-for bits are cleared when the condition was met. */
EventBits_t xEventGroupWaitBits(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit,
    const BaseType_t xWaitForAllBits,
    TickType_t xTicksToWait);
/* Returns the bits before they were cleared. */
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
/* Returns the bits after setting (waiters that cleared bits on exit have already done so). */
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
/* Deferred to the timer task; pdFAIL when its command queue is full. */
BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t
xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
/* Sets uxBitsToSet, then waits for all of uxBitsToWaitFor (cleared on success). */
EventBits_t xEventGroupSync(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    const EventBits_t uxBitsToWaitFor,
    TickType_t xTicksToWait);
#define xEventGroupGetBits(xEventGroup) xEventGroupClearBits((xEventGroup), 0)
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);

/* Run on the timer task for the deferred forms. */
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif
