/* Tasks, the scheduler, task notifications and task-local storage.
 *
 * Scheduling: strict priority preemption (0 lowest, configMAX_PRIORITIES - 1 highest); tasks of
 * equal priority take turns when one yields or blocks and at every tick. Blocked tasks wake in
 * priority order, FIFO among equals. Time-outs are in ticks (1 ms); portMAX_DELAY waits forever.
 * Functions without FromISR must not be called from interrupts; the FromISR forms only from
 * interrupts at or below configMAX_SYSCALL_INTERRUPT_PRIORITY urgency. Misuse (null handles, a
 * blocking call from an interrupt or with the scheduler suspended, bad indices, a FromISR call
 * from a line above the ceiling, deleting a mutex holder) fails configASSERT. */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef const struct tskTaskControlBlock* ConstTaskHandle_t;

typedef enum {
    eRunning = 0, /* the calling task asks about itself */
    eReady,
    eBlocked,   /* also: waiting for ever (portMAX_DELAY) */
    eSuspended, /* vTaskSuspend */
    eDeleted,   /* deleted, control block not yet reclaimed */
    eInvalid
} eTaskState;

typedef enum {
    eNoAction = 0,            /* notify without changing the value */
    eSetBits,                 /* OR the value in */
    eIncrement,               /* add one (the value argument is ignored) */
    eSetValueWithOverwrite,   /* set the value */
    eSetValueWithoutOverwrite /* set the value only if no notification is pending */
} eNotifyAction;

typedef enum {
    eAbortSleep = 0,       /* something became ready: do not sleep */
    eStandardSleep,        /* sleep until the next interrupt */
    eNoTasksWaitingTimeout /* no task waits with a time-out */
} eSleepModeStatus;

typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define tskDEFAULT_INDEX_TO_NOTIFY (0)
#define tskNO_AFFINITY ((UBaseType_t)-1)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

/* ---- creation and deletion ---- */
/* Control block and stack from pvPortMalloc; pdPASS, or errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY. */
BaseType_t xTaskCreate(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const configSTACK_DEPTH_TYPE uxStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    TaskHandle_t* const pxCreatedTask);
/* Caller's control block and stack (uxStackDepth words); both must be given. The handle is the
 * address of pxTaskBuffer. */
TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const configSTACK_DEPTH_TYPE uxStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    StackType_t* const puxStackBuffer,
    StaticTask_t* const pxTaskBuffer);
/* Null deletes the caller. A task deleting itself is reclaimed by the idle task. Deleting a
 * task that holds a mutex fails configASSERT. */
void vTaskDelete(TaskHandle_t xTaskToDelete);

/* ---- control ---- */
void vTaskDelay(const TickType_t xTicksToDelay);
/* Wakes at *pxPreviousWakeTime + xTimeIncrement and advances *pxPreviousWakeTime by the
 * increment; pdFALSE (no sleep) when that time has already passed. */
BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement);
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement)                                        \
    do {                                                                                           \
        (void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement));                             \
    } while (0)
/* Ends the task's wait (its blocking call returns as timed out); pdFAIL when it was not
 * blocked, the calling task itself included. */
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask);
UBaseType_t uxTaskBasePriorityGet(const TaskHandle_t xTask);
eTaskState eTaskGetState(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
/* pdTRUE when the resumed task should run before the interrupted one (yield on exit). */
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

/* ---- scheduler ---- */
/* Creates "(-_-)" and "TimersSrv" and runs the highest-priority task; returns only after
 * vTaskEndScheduler (or when the idle or timer task cannot be created: an assertion first). */
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
/* Suspension nests; nothing else runs until the matching xTaskResumeAll, interrupts still do.
 * xTaskResumeAll returns pdTRUE when it switched to another task. */
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

/* ---- information ---- */
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
/* Null: the caller. */
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
/* The task of that name (shorter than configMAX_TASK_NAME_LEN), or null; walks every task. */
TaskHandle_t xTaskGetHandle(const char* pcNameToQuery);
TaskHandle_t xTaskGetIdleTaskHandle(void);
/* Smallest free stack seen, in words (null: the caller). */
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask);
/* Lowest address of the task's stack buffer (null: the caller). */
uint8_t* pxTaskGetStackStart(TaskHandle_t xTask);

/* ---- task-local storage (configNUM_THREAD_LOCAL_STORAGE_POINTERS slots; null: the caller) ---- */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

/* ---- time-outs across several waits ---- */
void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut);
void vTaskInternalSetTimeOutState(TimeOut_t* const pxTimeOut);
/* pdTRUE when the time is up; otherwise *pxTicksToWait becomes the rest and pdFALSE. */
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait);

/* ---- task notifications (configTASK_NOTIFICATION_ARRAY_ENTRIES indices per task) ---- */
/* pdFAIL only for eSetValueWithoutOverwrite while a notification is pending; otherwise pdPASS.
 * *pulPreviousNotificationValue (if not null) receives the value before the action. */
BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken);
/* Waits for a notification on the index: bits cleared on entry (when none is pending) and on
 * exit (when one was received); pdTRUE when one was received. */
BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, BaseType_t* pxHigherPriorityTaskWoken);
/* Waits for a non-zero value; returns it as it was, then clears it or decrements it. */
uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
/* Clears a pending notification (not its value); pdTRUE if one was pending. Null: the caller. */
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
/* Clears bits of the value; returns the value before. Null: the caller. */
uint32_t ulTaskGenericNotifyValueClear(
    TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

#define xTaskNotify(xTaskToNotify, ulValue, eAction)                                               \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction)                       \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue)               \
    xTaskGenericNotify(                                                                            \
        (xTaskToNotify),                                                                           \
        (tskDEFAULT_INDEX_TO_NOTIFY),                                                              \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        (pulPreviousNotifyValue))
#define xTaskNotifyAndQueryIndexed(                                                                \
    xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotifyValue)                      \
    xTaskGenericNotify(                                                                            \
        (xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)             \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        (tskDEFAULT_INDEX_TO_NOTIFY),                                                              \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        NULL,                                                                                      \
        (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(                                                                 \
    xTaskToNotify, uxIndexToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)                   \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        (uxIndexToNotify),                                                                         \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        NULL,                                                                                      \
        (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryFromISR(                                                                \
    xTaskToNotify, ulValue, eAction, pulPreviousNotificationValue, pxHigherPriorityTaskWoken)      \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        (tskDEFAULT_INDEX_TO_NOTIFY),                                                              \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        (pulPreviousNotificationValue),                                                            \
        (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(                                                         \
    xTaskToNotify,                                                                                 \
    uxIndexToNotify,                                                                               \
    ulValue,                                                                                       \
    eAction,                                                                                       \
    pulPreviousNotificationValue,                                                                  \
    pxHigherPriorityTaskWoken)                                                                     \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        (uxIndexToNotify),                                                                         \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        (pulPreviousNotificationValue),                                                            \
        (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(                                                                           \
    ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait)                 \
    xTaskGenericNotifyWait(                                                                        \
        tskDEFAULT_INDEX_TO_NOTIFY,                                                                \
        (ulBitsToClearOnEntry),                                                                    \
        (ulBitsToClearOnExit),                                                                     \
        (pulNotificationValue),                                                                    \
        (xTicksToWait))
#define xTaskNotifyWaitIndexed(                                                                    \
    uxIndexToWaitOn,                                                                               \
    ulBitsToClearOnEntry,                                                                          \
    ulBitsToClearOnExit,                                                                           \
    pulNotificationValue,                                                                          \
    xTicksToWait)                                                                                  \
    xTaskGenericNotifyWait(                                                                        \
        (uxIndexToWaitOn),                                                                         \
        (ulBitsToClearOnEntry),                                                                    \
        (ulBitsToClearOnExit),                                                                     \
        (pulNotificationValue),                                                                    \
        (xTicksToWait))
#define xTaskNotifyGive(xTaskToNotify)                                                             \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (0), eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify)                                     \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (0), eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken)                           \
    vTaskGenericNotifyGiveFromISR(                                                                 \
        (xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken)   \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait)                                          \
    ulTaskGenericNotifyTake((tskDEFAULT_INDEX_TO_NOTIFY), (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait)                  \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask)                                                               \
    xTaskGenericNotifyStateClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY))
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear)                                        \
    xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear)                                               \
    ulTaskGenericNotifyValueClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY), (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear)                        \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

/* ---- port interface ---- */
/* The tick interrupt: pdTRUE when a context switch is due. */
BaseType_t xTaskIncrementTick(void);
/* Picks the next task to run (called by the PendSV handler with interrupts masked). */
void vTaskSwitchContext(void);
/* Called with interrupts masked by vPortSuppressTicksAndSleep before it sleeps. */
eSleepModeStatus eTaskConfirmSleepModeStatus(void);
/* Tickless idle: adds ticks that passed with the tick interrupt suppressed (none of them may
 * have been due to wake a task). */
void vTaskStepTick(TickType_t xTicksToJump);

/* ---- application hooks (implemented outside the kernel) ---- */
/* Control block and stack (size in words) of the idle task "(-_-)" and the timer task. */
void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer,
    StackType_t** ppxIdleTaskStackBuffer,
    uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer,
    StackType_t** ppxTimerTaskStackBuffer,
    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
