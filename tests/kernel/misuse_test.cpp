// Kernel misuse ends in the core's crash "FreeRTOS Assert" on the offending thread.
#include <vela_test.h>

#include <FreeRTOS.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Misuse {
    const char* name;
    std::function<void()> body;
    const char* origin = "Test"; // the thread named in the report
};

void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class KernelMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(KernelMisuse, CrashesWithTheKernelAssertion) {
    auto r = vela_test::boot_with_body(GetParam().body);
    EXPECT_TRUE(vela_test::crashed_with(r, "FreeRTOS Assert", GetParam().origin))
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelMisuse,
    ::testing::Values(
        Misuse{"NotificationIndexOutOfRange",
               [] { xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 3, 1, eSetBits); }},
        Misuse{"LocalStorageSlotOutOfRange",
               [] { (void)pvTaskGetThreadLocalStoragePointer(nullptr, 2); }},
        Misuse{"PriorityOutOfRange", [] { vTaskPrioritySet(nullptr, 32); }},
        Misuse{"BlockingWithTheSchedulerSuspended",
               [] {
                   QueueHandle_t q = xQueueCreate(1, 4);
                   uint32_t v;
                   vTaskSuspendAll();
                   xQueueReceive(q, &v, 10);
               }},
        Misuse{"ResumeAllWithoutSuspend", [] { (void)xTaskResumeAll(); }},
        Misuse{"OverwriteOnALongerQueue",
               [] {
                   QueueHandle_t q = xQueueCreate(2, 4);
                   uint32_t v = 0;
                   xQueueOverwrite(q, &v);
               }},
        Misuse{"MutexGivenFromAnInterruptForm",
               [] {
                   SemaphoreHandle_t m = xSemaphoreCreateMutex();
                   xSemaphoreGiveFromISR(m, nullptr);
               }},
        Misuse{"TriggerAboveCapacity", [] { (void)xStreamBufferCreate(8, 9); }},
        Misuse{"TimerWithoutPeriod",
               [] { (void)xTimerCreate("t", 0, pdFALSE, nullptr, [](TimerHandle_t) {}); }},
        Misuse{"ExitCriticalWithoutEnter", [] { taskEXIT_CRITICAL(); }},
        Misuse{"DelayInsideACriticalSection",
               [] {
                   taskENTER_CRITICAL();
                   vTaskDelay(5);
               }},
        Misuse{"TaskFunctionReturns",
               [] {
                   TaskHandle_t h;
                   xTaskCreate([](void*) {}, "Returns", 256, nullptr, 17, &h);
               },
               "Returns"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

} // namespace
