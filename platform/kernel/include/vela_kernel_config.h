/* Kernel settings shared by every port (included by the port's FreeRTOSConfig.h).
 * Hooks the rest of the firmware implements (C linkage):
 *   vela_kernel_assert_failed(file, line)  a failed kernel assertion (the crash "FreeRTOS Assert");
 *                                          must not return
 *   vela_kernel_task_switched_in()         after every context switch, with the incoming task
 *                                          current (stack guard)
 *   vApplicationGetIdleTaskMemory / vApplicationGetTimerTaskMemory   control blocks and stacks
 *                                          of "(-_-)" and "TimersSrv"
 *   vPortSuppressTicksAndSleep(ticks)      idle sleep until the next interrupt
 *   vela_kernel_timer_task_read_tick()     test hook: the timer task has just read the tick
 *                                          for its next decision (inside its critical section)
 * The kernel carries weak fallbacks for all of them, so that a test image without the core still
 * links; the core's strong definitions replace them. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
extern uint32_t SystemCoreClock;
void vela_kernel_assert_failed(const char* file, int line);
void vela_kernel_task_switched_in(void);
void vela_kernel_timer_task_read_tick(void);
#ifdef __cplusplus
}
#endif

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 1
#define configCPU_CLOCK_HZ (SystemCoreClock)
#define configTICK_RATE_HZ ((TickType_t)1000)
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE ((configSTACK_DEPTH_TYPE)128) /* words: "(-_-)" has 512 bytes */
#define configMAX_TASK_NAME_LEN 24
#define configSTACK_DEPTH_TYPE uint32_t
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#define configUSE_TICKLESS_IDLE 1 /* the idle task sleeps through vPortSuppressTicksAndSleep */
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 1

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_TASK_STACK_DEPTH 256 /* words: "TimersSrv" has 1024 bytes */
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"

/* Cortex-M33 with 4 priority bits: interrupts at priority 5..15 may call the FromISR API and are
 * masked by critical sections; 0..4 are never masked and must not touch the kernel. */
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY                                                            \
    (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY                                                       \
    (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#define configASSERT(x)                                                                            \
    do {                                                                                           \
        if (!(x))                                                                                  \
            vela_kernel_assert_failed(__FILE__, __LINE__);                                         \
    } while (0)

#define traceTASK_SWITCHED_IN() vela_kernel_task_switched_in()

/* The optional calls this kernel implements, under the switch names FreeRTOS code tests; the
 * ones it lacks are 0, so that `#if INCLUDE_x` reads them as absent without a warning. */
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_xTaskAbortDelay 1
#define INCLUDE_xTaskGetHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark2 1
#define INCLUDE_xQueueGetMutexHolder 1
#define INCLUDE_xEventGroupSetBitFromISR 1
#define INCLUDE_xTimerGetTimerDaemonTaskHandle 1
#define INCLUDE_vTaskCleanUpResources 0
