// Kernel misuse ends in the core's crash "FreeRTOS Assert" on the offending thread.
#include <vela_test.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>

#include <vela_hal_interrupt.h>
#include <stm32u5xx.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Misuse {
    const char* name;
    std::function<void()> body;
    const char* origin = "Test"; // the thread named in the report
};

// GoogleTest finds this by name and prints the case with it, instead of dumping the bytes of the
// struct.
void PrintTo(const Misuse& m, std::ostream* os) {
    *os << m.name;
}

class KernelMisuse : public ::testing::TestWithParam<Misuse> {};

// Each case boots afresh, since the expected crash ends the boot. Both the message and the thread
// named in the report must match.
TEST_P(KernelMisuse, CrashesWithTheKernelAssertion) {
    auto r = vela_test::boot_with_body(GetParam().body);
    EXPECT_TRUE(vela_test::crashed_with(r, "FreeRTOS Assert", GetParam().origin))
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    KernelMisuse,
    ::testing::Values(
        Misuse{
            "NotificationIndexOutOfRange",
            [] { xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 3, 1, eSetBits); }},
        Misuse{
            "LocalStorageSlotOutOfRange",
            [] { (void)pvTaskGetThreadLocalStoragePointer(nullptr, 2); }},
        Misuse{"PriorityOutOfRange", [] { vTaskPrioritySet(nullptr, 32); }},
        Misuse{
            "BlockingWithTheSchedulerSuspended",
            [] {
                QueueHandle_t q = xQueueCreate(1, 4);
                uint32_t v;
                vTaskSuspendAll();
                // The queue is empty and the time-out is not zero, so the call would have to block
                // while no other task can be switched in to fill the queue.
                xQueueReceive(q, &v, 10);
            }},
        Misuse{"ResumeAllWithoutSuspend", [] { (void)xTaskResumeAll(); }},
        Misuse{
            "OverwriteOnALongerQueue",
            [] {
                QueueHandle_t q = xQueueCreate(2, 4);
                uint32_t v = 0;
                // Overwriting replaces the one item of a queue of length 1; with room for two
                // there is no single item to replace.
                xQueueOverwrite(q, &v);
            }},
        Misuse{
            "MutexGivenFromAnInterruptForm",
            [] {
                SemaphoreHandle_t m = xSemaphoreCreateMutex();
                // The mutex is free and the caller is a task, so what the case expects to be
                // refused is the interrupt form itself: a mutex belongs to a task, and an
                // interrupt is none.
                xSemaphoreGiveFromISR(m, nullptr);
            }},
        Misuse{"TriggerAboveCapacity", [] { (void)xStreamBufferCreate(8, 9); }},
        Misuse{
            "TimerWithoutPeriod",
            [] { (void)xTimerCreate("t", 0, pdFALSE, nullptr, [](TimerHandle_t) {}); }},
        Misuse{"ExitCriticalWithoutEnter", [] { taskEXIT_CRITICAL(); }},
        Misuse{
            "DelayInsideACriticalSection",
            [] {
                taskENTER_CRITICAL();
                // A delay must switch to another task, which the critical section holds off.
                vTaskDelay(5);
            }},
        Misuse{
            "TaskFunctionReturns",
            [] {
                TaskHandle_t h;
                // The empty function returns at once, where a FreeRTOS task has to delete itself.
                // The fault is on the new task's own thread, so the report names "Returns" instead
                // of the default "Test".
                xTaskCreate([](void*) {}, "Returns", 256, nullptr, 17, &h);
            },
            "Returns"},
        Misuse{
            "DeletingAMutexHolder",
            [] {
                static SemaphoreHandle_t m;
                m = xSemaphoreCreateMutex();
                TaskHandle_t h;
                xTaskCreate(
                    [](void*) {
                        xSemaphoreTake(m, 0);
                        // Parks the task while it owns the mutex. The case relies on Holder, at
                        // priority 17, getting this far before the creating thread reaches
                        // vTaskDelete.
                        vTaskSuspend(nullptr);
                    },
                    "Holder",
                    256,
                    nullptr,
                    17,
                    &h);
                vTaskDelete(h);
            }},
        Misuse{
            "DeletingItselfWhileHoldingARecursiveMutex",
            [] {
                static SemaphoreHandle_t m;
                m = xSemaphoreCreateRecursiveMutex();
                TaskHandle_t h;
                xTaskCreate(
                    [](void*) {
                        xSemaphoreTakeRecursive(m, 0);
                        xSemaphoreTakeRecursive(m, 0);
                        xSemaphoreGiveRecursive(m); // still held once
                        // Two takes and one give leave a count of one, so the mutex is still
                        // owned. Holder deletes itself here, hence the report names it and not
                        // "Test".
                        vTaskDelete(nullptr);
                    },
                    "Holder",
                    256,
                    nullptr,
                    17,
                    &h);
            },
            "Holder"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// FromISR calls from an interrupt line more urgent than the kernel's syscall ceiling
// (configMAX_SYSCALL_INTERRUPT_PRIORITY, priority 5 of 0..15 here): critical sections cannot mask
// such a line, so FreeRTOS's configASSERT catches the call; at the ceiling itself the call is
// allowed.
struct IsrCall {
    const char* name;
    // A plain function pointer cannot capture, so the calls reach their kernel objects through the
    // globals below.
    void (*call)();
};

void PrintTo(const IsrCall& c, std::ostream* os) {
    *os << c.name;
}

// call_from_line creates these anew for each boot, so a handle from an earlier boot is not reused.
QueueHandle_t g_queue;
SemaphoreHandle_t g_semaphore;
StreamBufferHandle_t g_stream;
EventGroupHandle_t g_group;
TimerHandle_t g_timer;
TaskHandle_t g_task;

// Both suites below run this one table: each call must assert at priority 4 and pass at priority
// 5. The null last arguments mean that no call reports whether a task switch is due.
const IsrCall kStateChangingCalls[] = {
    {"QueueSend",
     [] {
         uint32_t v = 1;
         xQueueSendFromISR(g_queue, &v, nullptr);
     }},
    {"QueueReceive",
     [] {
         uint32_t v;
         // The queue is still empty, so this receives nothing; the tests look only at whether the
         // call asserts.
         xQueueReceiveFromISR(g_queue, &v, nullptr);
     }},
    {"SemaphoreGive", [] { xSemaphoreGiveFromISR(g_semaphore, nullptr); }},
    {"TaskNotify", [] { xTaskNotifyFromISR(g_task, 1, eSetBits, nullptr); }},
    {"TaskResume", [] { (void)xTaskResumeFromISR(g_task); }},
    {"StreamBufferSend", [] { xStreamBufferSendFromISR(g_stream, "x", 1, nullptr); }},
    {"EventGroupGetBits", [] { (void)xEventGroupGetBitsFromISR(g_group); }},
    {"EventGroupSetBits", [] { xEventGroupSetBitsFromISR(g_group, 1, nullptr); }},
    {"TimerStart", [] { xTimerStartFromISR(g_timer, nullptr); }},
    {"PendFunctionCall",
     [] { xTimerPendFunctionCallFromISR([](void*, uint32_t) {}, nullptr, 0, nullptr); }},
};

void (*g_call)();
bool g_isr_returned;

void ceiling_isr(void*) {
    g_call();
    // Reached only if the call came back, so an assertion inside it leaves the flag false.
    g_isr_returned = true;
}

// Runs the call from USART1's handler at the given NVIC priority (0 most urgent .. 15).
void call_from_line(void (*call)(), uint32_t priority) {
    // The objects must exist before the line is pended, because the handler uses them as soon as
    // it is taken.
    g_queue = xQueueCreate(2, sizeof(uint32_t));
    g_semaphore = xSemaphoreCreateBinary();
    g_stream = xStreamBufferCreate(8, 1);
    g_group = xEventGroupCreate();
    g_timer = xTimerCreate("t", 10, pdFALSE, nullptr, [](TimerHandle_t) {});
    g_task = xTaskGetCurrentTaskHandle();
    g_call = call;
    g_isr_returned = false;
    vela_hal_interrupt_set_isr_ex(
        VelaHalInterruptIdUsart1, VelaHalInterruptPriorityNormal, ceiling_isr, nullptr);
    // Written after the registration, which brings a priority of its own, so that the exact level
    // under test is the one in force.
    NVIC_SetPriority(USART1_IRQn, priority);
    sim::irq_pend(USART1_IRQn);
    __ISB(); // taken here
}

class AboveTheCeiling : public ::testing::TestWithParam<IsrCall> {};

TEST_P(AboveTheCeiling, IsTheKernelAssertionInTheInterrupt) {
    static void (*call)();
    call = GetParam().call;
    // Lower numbers are more urgent, so 4 is the first level above the ceiling of 5. The report
    // must name the interrupt, not the thread it broke into.
    auto r = vela_test::boot_with_body([] { call_from_line(call, 4); });
    EXPECT_TRUE(vela_test::crashed_with(r, "FreeRTOS Assert", "ISR USART1")) << GetParam().name;
}

class AtTheCeiling : public ::testing::TestWithParam<IsrCall> {};

TEST_P(AtTheCeiling, IsAllowed) {
    static void (*call)();
    static bool returned;
    call = GetParam().call;
    auto r = vela_test::boot_with_body([] {
        call_from_line(call, 5);
        // Copied in the body, right after the handler has run. With the check of the log, this
        // shows that the call finished and that no crash was recorded on the way.
        returned = g_isr_returned;
    });
    EXPECT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(returned);
    EXPECT_FALSE(vela_test::crash_of(r.log).found) << r.log;
}

// Names each test after its call, such as QueueSend, instead of a bare index.
auto case_name = [](const ::testing::TestParamInfo<IsrCall>& info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(
    Calls, AboveTheCeiling, ::testing::ValuesIn(kStateChangingCalls), case_name);
INSTANTIATE_TEST_SUITE_P(Calls, AtTheCeiling, ::testing::ValuesIn(kStateChangingCalls), case_name);

// With sub-priority bits BASEPRI no longer masks exactly the lines the ceiling check lets
// through, so FreeRTOS also asserts unless every priority bit is a preemption bit: at the
// ceiling, a call that passes with the reset grouping asserts with one sub-priority bit.
TEST(PriorityGrouping, WithASubPriorityBitFromISRCallsAssert) {
    auto r = vela_test::boot_with_body([] {
        // With this split, priority 5 (binary 0101) becomes preemption level 2 (010) and
        // sub-priority 1.
        NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_3); // 3 preemption bits, 1 sub-priority bit
        call_from_line(kStateChangingCalls[0].call, 5);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "FreeRTOS Assert", "ISR USART1"));
}

// The counterpart of the test above: the grouping is set explicitly here too, so the assertion
// there comes from the sub-priority bit and not from the act of setting a grouping.
TEST(PriorityGrouping, AllPreemptionBitsAreAllowed) {
    static bool returned;
    auto r = vela_test::boot_with_body([] {
        NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
        call_from_line(kStateChangingCalls[0].call, 5);
        returned = g_isr_returned;
    });
    EXPECT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(returned);
}

// The FromISR reads of one word mask nothing and stay allowed from any line: the logger asks for
// the log mutex's holder and the tick from the tamper handler, which runs at priority 0.
TEST(OneWordReadsFromISR, AreAllowedAboveTheCeiling) {
    static TickType_t tick_before, tick_read, tick_after;
    static TaskHandle_t holder_read, self;
    static UBaseType_t waiting_read;
    static bool returned;
    auto r = vela_test::boot_with_body([] {
        static SemaphoreHandle_t m;
        m = xSemaphoreCreateMutex();
        // Held by the test's own thread, which gives the holder read a known answer.
        xSemaphoreTake(m, 0);
        self = xTaskGetCurrentTaskHandle();
        tick_before = xTaskGetTickCount();
        static void (*reads)() = [] {
            tick_read = xTaskGetTickCountFromISR();
            holder_read = xSemaphoreGetMutexHolderFromISR(m);
            // call_from_line has just created this queue and nothing was sent to it, so the count
            // must be 0.
            waiting_read = uxQueueMessagesWaitingFromISR(g_queue);
        };
        // Priority 0 is the most urgent level, well above the ceiling. The tick is sampled before
        // and after, as an edge may pass in between; the interrupt's reading has to lie within
        // that range.
        call_from_line(reads, 0);
        tick_after = xTaskGetTickCount();
        returned = g_isr_returned;
        xSemaphoreGive(m);
    });
    EXPECT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(returned);
    EXPECT_GE(tick_read, tick_before);
    EXPECT_LE(tick_read, tick_after);
    EXPECT_EQ(holder_read, self);
    EXPECT_EQ(waiting_read, 0u);
}

} // namespace
