// Two threads of equal priority exchange messages through a queue. The producer never blocks: it
// spins while the queue is full, so the consumer runs only when the SysTick time slice preempts
// the producer. The service meanwhile waits on thread flags without a time-out, so no other
// thread's wake-up hands the consumer the processor. Without the time slice the run hangs (and
// times out).
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <task.h>

namespace {

constexpr uint32_t kMessages = 300;
constexpr uint32_t kSlots = 4;

constexpr uint32_t kConsumerDone = 1u << 0;
constexpr uint32_t kProducerDone = 1u << 1;

VelaMessageQueue* queue;
VelaThreadId service_id;
volatile uint32_t full_spins;  // producer's tries on a full queue
volatile uint32_t preemptions; // full queue found with room again, the producer never blocking

int32_t producer(void*) {
    for (uint32_t i = 1; i <= kMessages; i++) {
        bool was_full = false;
        while (vela_message_queue_put(queue, &i, 0) != VelaStatusOk) {
            was_full = true;
            full_spins = full_spins + 1;
        }
        if (was_full)
            preemptions = preemptions + 1;
    }
    vela_thread_flags_set(service_id, kProducerDone);
    return 0;
}

int32_t consumer(void*) {
    uint32_t expected = 1;
    uint32_t out_of_order = 0;
    uint32_t sum = 0;
    while (expected <= kMessages) {
        uint32_t m = 0;
        if (vela_message_queue_get(queue, &m, 1000) != VelaStatusOk) {
            vela_log_print_format(
                VelaLogLevelError, "QemuQueue", "timed out at %lu", (unsigned long)expected);
            mps2_an505_exit(1);
        }
        if (m != expected)
            out_of_order++;
        sum += m;
        expected++;
    }
    vela_log_print_format(
        VelaLogLevelInfo,
        "QemuQueue",
        "received %lu messages, %lu out of order, sum %lu",
        (unsigned long)kMessages,
        (unsigned long)out_of_order,
        (unsigned long)sum);
    vela_thread_flags_set(service_id, kConsumerDone);
    return 0;
}

int32_t queue_service(void*) {
    service_id = vela_thread_get_current_id();
    queue = vela_message_queue_alloc(kSlots, sizeof(uint32_t));
    VelaThread* p = vela_thread_alloc_ex("Producer", 1024, producer, nullptr);
    VelaThread* c = vela_thread_alloc_ex("Consumer", 1024, consumer, nullptr);
    vela_thread_set_priority(p, VelaThreadPriorityLow);
    vela_thread_set_priority(c, VelaThreadPriorityLow);
    const TickType_t start = xTaskGetTickCount();
    vela_thread_start(c);
    vela_thread_start(p);
    vela_thread_flags_wait(kConsumerDone | kProducerDone, VelaFlagWaitAll, VelaWaitForever);
    vela_thread_join(c);
    vela_thread_join(p);
    vela_log_print_format(
        VelaLogLevelInfo,
        "QemuQueue",
        "producer preempted on a full queue %lu times, over %lu ticks",
        (unsigned long)preemptions,
        (unsigned long)(xTaskGetTickCount() - start));
    mps2_an505_exit(preemptions > 0 ? 0 : 1);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {queue_service, "QemuQueue", "qemu_queue", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
