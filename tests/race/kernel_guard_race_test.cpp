// The kernel objects' critical sections under an interrupt and threads that use the same object
// at once, over many interrupt-latency seeds. What must hold is the kernel API's documented
// behaviour: a queue hands every item to exactly one receiver, whole and first in first out; a
// stream buffer passes the bytes written in order, none lost or doubled; an event bit stays set
// until it is cleared; each "give" increments the notification value, and a take that clears
// returns the count of gives since the last take.
// They hold in both host builds; the sanitizer build takes interrupts between basic blocks only,
// so there a race that needs a load split from its store (a give lost inside the increment) does
// not show: scripts/mutate.sh builds the host preset.
#include <race_irq.h>
#include <race_seeds.h>
#include <vela_test.h>

#include <core/thread.h>
#include <vela_hal_interrupt.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <queue.h>
#include <stream_buffer.h>
#include <task.h>

#include <sim/core.h>

#include <bitset>
#include <cstring>

using race::failing_seeds;
using race::g_irq;
using race::join;
using race::kUsart1Irq;
using race::start_irq;
using race::stop_irq;
using race::Verdict;
using race::verdict_of;
using vela_test::boot_with_body;

namespace {

constexpr int kSeeds = 24;
constexpr int kUsart2Irq = 62;

// ---- an interrupt raised at steps that walk over the threads' loops ----

// A lost wake-up leaves a thread waiting for ever, and a livelock stops device time: both end
// the boot, as a race.
void limit(vela_test::Options& o) {
    o.boot.time_limit_s = 3;
    o.boot.wall_limit_s = 10;
}

VelaThread* start_thread(const char* name, VelaThreadPriority priority, int32_t (*fn)(void*)) {
    VelaThread* t = vela_thread_alloc_ex(name, 2048, fn, nullptr);
    vela_thread_set_priority(t, priority);
    vela_thread_start(t);
    return t;
}

void join_and_free(VelaThread* t) {
    vela_thread_join(t);
    vela_thread_free(t);
}

// ---- a queue: a thread and two interrupts send, a thread and an interrupt receive ----

struct Item {
    uint32_t source; // 0 the sending thread, 1 the interrupt, 2 the one that preempts it
    uint32_t seq;
    uint32_t seq_inverted; // ~seq: an item copied in halves shows
    uint32_t pad;
};

constexpr uint32_t kItemsPerSource = 1200;

struct QueueShared {
    QueueHandle_t queue = nullptr;
    std::bitset<kItemsPerSource> seen[3];
    uint32_t received[3] = {0, 0, 0};
    // per receiver (0 the thread, 1 the interrupt) and source: the last sequence number seen + 1
    uint32_t next_at_least[2][3] = {{0, 0, 0}, {0, 0, 0}};
    uint32_t isr_sent = 0;
    uint32_t nested_sent = 0;
    unsigned nested_step = 0;
    volatile bool sender_done = false;
    unsigned faults = 0;
};
QueueShared g_q;

void take_item(const Item& item, int receiver) {
    if (item.source > 2 || item.seq >= kItemsPerSource || item.seq_inverted != ~item.seq) {
        ++g_q.faults;
        return;
    }
    if (g_q.seen[item.source][item.seq] || item.seq < g_q.next_at_least[receiver][item.source])
        ++g_q.faults; // twice, or out of order
    g_q.seen[item.source][item.seq] = true;
    g_q.next_at_least[receiver][item.source] = item.seq + 1;
    ++g_q.received[item.source];
}

bool queue_all_received() {
    return g_q.received[0] == kItemsPerSource && g_q.received[1] == kItemsPerSource &&
           g_q.received[2] == kItemsPerSource;
}

// The second interrupt, above the first: it sends at a point of the first one's send that moves
// a little with each of them.
void nested_isr(void*) {
    BaseType_t woken = pdFALSE;
    if (g_q.nested_sent < kItemsPerSource) {
        Item out{2, g_q.nested_sent, ~g_q.nested_sent, 0};
        if (xQueueSendFromISR(g_q.queue, &out, &woken) == pdPASS)
            ++g_q.nested_sent;
    }
    portYIELD_FROM_ISR(woken);
}

void queue_isr() {
    BaseType_t woken = pdFALSE;
    if (g_irq.raised % 4 == 1) {
        sim::after(sim::Time(g_q.nested_step) * 125, [] { sim::irq_pend(kUsart2Irq); });
        g_q.nested_step = (g_q.nested_step + 1) % 40;
    }
    Item item;
    if (g_irq.raised % 2 == 0) {
        if (xQueueReceiveFromISR(g_q.queue, &item, &woken) == pdPASS)
            take_item(item, 1);
    }
    if (g_q.isr_sent < kItemsPerSource) {
        Item out{1, g_q.isr_sent, ~g_q.isr_sent, 0};
        if (xQueueSendFromISR(g_q.queue, &out, &woken) == pdPASS)
            ++g_q.isr_sent;
    }
    portYIELD_FROM_ISR(woken);
}

int32_t queue_sender(void*) {
    for (uint32_t seq = 0; seq < kItemsPerSource; ++seq) {
        Item item{0, seq, ~seq, 0};
        while (xQueueSend(g_q.queue, &item, 5) != pdPASS) {
        }
    }
    g_q.sender_done = true;
    return 0;
}

int32_t queue_receiver(void*) {
    const TickType_t give_up = xTaskGetTickCount() + 1500;
    while (!queue_all_received() && xTaskGetTickCount() < give_up) {
        Item item;
        if (xQueueReceive(g_q.queue, &item, 2) == pdPASS)
            take_item(item, 0);
    }
    return 0;
}

Verdict queue_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            g_q.queue = xQueueCreate(3, sizeof(Item));
            // The receiver above the sender: each send wakes it and it preempts the sender at
            // once, so that sends, receives and wakes keep meeting the interrupt's.
            VelaThread* receiver = start_thread("QRecv", VelaThreadPriorityHigh, queue_receiver);
            VelaThread* sender = start_thread("QSend", VelaThreadPriorityLow, queue_sender);
            vela_hal_interrupt_set_isr_ex(
                VelaHalInterruptIdUsart2, VelaHalInterruptPriorityHigher, nested_isr, nullptr);
            start_irq(queue_isr, 9 * sim::kUs, 23 * sim::kUs);
            join_and_free(sender);
            join_and_free(receiver);
            stop_irq();
            vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart2, nullptr, nullptr);
        },
        o);
    const bool whole = queue_all_received() && g_q.faults == 0;
    return verdict_of(r, whole ? 0 : 1);
}

// ---- stream buffers: a thread writes and the interrupt reads one, the reverse on the other ----

constexpr uint32_t kStreamBytes = 2000;

// The bytes of both streams: position i carries i modulo 251 (a prime, so that a byte lost or
// doubled anywhere shifts every byte after it).
uint8_t stream_byte(uint32_t i) {
    return static_cast<uint8_t>(i % 251);
}

struct StreamShared {
    StreamBufferHandle_t to_isr = nullptr;   // written by a thread, read by the interrupt
    StreamBufferHandle_t from_isr = nullptr; // written by the interrupt, read by a thread
    uint32_t isr_read = 0;
    uint32_t isr_written = 0;
    uint32_t thread_read = 0;
    unsigned faults = 0;
};
StreamShared g_s;

void stream_isr() {
    BaseType_t woken = pdFALSE;
    uint8_t buf[11];
    const size_t want = 1 + g_irq.raised % sizeof buf;
    const size_t n = xStreamBufferReceiveFromISR(g_s.to_isr, buf, want, &woken);
    for (size_t k = 0; k < n; ++k) {
        if (buf[k] != stream_byte(g_s.isr_read + k))
            ++g_s.faults;
    }
    g_s.isr_read += n;
    if (g_s.isr_written < kStreamBytes) {
        uint8_t out[9];
        size_t m = 1 + g_irq.raised % sizeof out;
        if (m > kStreamBytes - g_s.isr_written)
            m = kStreamBytes - g_s.isr_written;
        for (size_t k = 0; k < m; ++k)
            out[k] = stream_byte(g_s.isr_written + k);
        g_s.isr_written += xStreamBufferSendFromISR(g_s.from_isr, out, m, &woken);
    }
    portYIELD_FROM_ISR(woken);
}

int32_t stream_writer(void*) {
    uint32_t sent = 0;
    uint32_t round = 0;
    const TickType_t give_up = xTaskGetTickCount() + 1500;
    while (sent < kStreamBytes && xTaskGetTickCount() < give_up) {
        uint8_t chunk[13];
        size_t n = 1 + (round++ * 5) % sizeof chunk;
        if (n > kStreamBytes - sent)
            n = kStreamBytes - sent;
        for (size_t k = 0; k < n; ++k)
            chunk[k] = stream_byte(sent + static_cast<uint32_t>(k));
        sent += xStreamBufferSend(g_s.to_isr, chunk, n, 2);
    }
    return 0;
}

int32_t stream_reader(void*) {
    const TickType_t give_up = xTaskGetTickCount() + 1500;
    while (g_s.thread_read < kStreamBytes && xTaskGetTickCount() < give_up) {
        uint8_t buf[17];
        const size_t n = xStreamBufferReceive(g_s.from_isr, buf, sizeof buf, 2);
        for (size_t k = 0; k < n; ++k) {
            if (buf[k] != stream_byte(g_s.thread_read + k))
                ++g_s.faults;
        }
        g_s.thread_read += n;
    }
    return 0;
}

Verdict stream_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            g_s.to_isr = xStreamBufferCreate(40, 1);
            g_s.from_isr = xStreamBufferCreate(40, 5);
            VelaThread* reader = start_thread("SRead", VelaThreadPriorityLow, stream_reader);
            VelaThread* writer = start_thread("SWrite", VelaThreadPriorityHigh, stream_writer);
            start_irq(stream_isr, 150 * sim::kUs, 250 * sim::kUs);
            join_and_free(writer);
            join_and_free(reader);
            stop_irq();
        },
        o);
    const bool whole =
        g_s.isr_read == kStreamBytes && g_s.thread_read == kStreamBytes && g_s.faults == 0;
    return verdict_of(r, whole ? 0 : 1);
}

// ---- an event group: a low thread keeps setting and clearing its bit, a high one sets others ----

constexpr unsigned kMarks = 300;
constexpr EventBits_t kBusyBit = 1u << 0;

struct GroupShared {
    EventGroupHandle_t group = nullptr;
    volatile bool stop = false;
    unsigned lost = 0;
};
GroupShared g_g;

int32_t group_busy(void*) {
    while (!g_g.stop) {
        xEventGroupSetBits(g_g.group, kBusyBit);
        xEventGroupClearBits(g_g.group, kBusyBit);
    }
    return 0;
}

// Woken by each tick: wherever the busy thread stands, a bit set here is still set one tick later.
int32_t group_marker(void*) {
    for (unsigned k = 0; k < kMarks; ++k) {
        const EventBits_t mark = 1u << (1 + k % 20);
        vTaskDelay(1);
        xEventGroupSetBits(g_g.group, mark);
        vTaskDelay(1);
        if ((xEventGroupGetBits(g_g.group) & mark) == 0)
            ++g_g.lost;
        xEventGroupClearBits(g_g.group, mark);
    }
    g_g.stop = true;
    return 0;
}

// A waiter on the group, so that the busy thread's set walks a waiting list as well.
int32_t group_waiter(void*) {
    while (!g_g.stop)
        xEventGroupWaitBits(g_g.group, 1u << 23, pdTRUE, pdFALSE, 1);
    return 0;
}

Verdict group_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            g_g.group = xEventGroupCreate();
            VelaThread* busy = start_thread("GBusy", VelaThreadPriorityLowest, group_busy);
            VelaThread* waiter = start_thread("GWait", VelaThreadPriorityLow, group_waiter);
            VelaThread* marker = start_thread("GMark", VelaThreadPriorityHigh, group_marker);
            join_and_free(marker);
            join_and_free(waiter);
            join_and_free(busy);
        },
        o);
    return verdict_of(r, g_g.lost);
}

// ---- task notifications: a thread and the interrupt both give to one taker ----

constexpr uint32_t kThreadGives = 20000;

struct NotifyShared {
    TaskHandle_t taker = nullptr;
    uint32_t isr_gives = 0;
    uint32_t taken = 0;
    volatile bool giver_done = false;
};
NotifyShared g_n;

void notify_isr() {
    BaseType_t woken = pdFALSE;
    if (g_n.taker) {
        vTaskNotifyGiveFromISR(g_n.taker, &woken);
        ++g_n.isr_gives;
    }
    portYIELD_FROM_ISR(woken);
}

int32_t notify_giver(void*) {
    for (uint32_t k = 0; k < kThreadGives; ++k)
        xTaskNotifyGive(g_n.taker);
    g_n.giver_done = true;
    return 0;
}

Verdict notify_scenario(vela_test::Options o) {
    limit(o);
    auto r = boot_with_body(
        [] {
            g_n.taker = xTaskGetCurrentTaskHandle();
            // The taker takes once a tick, so that the giver below it spends its time in the
            // give itself, where the interrupt's gives land.
            VelaThread* giver = start_thread("NGive", VelaThreadPriorityLow, notify_giver);
            start_irq(notify_isr, 40 * sim::kUs, 90 * sim::kUs);
            const TickType_t give_up = xTaskGetTickCount() + 1500;
            while (!g_n.giver_done && xTaskGetTickCount() < give_up) {
                vTaskDelay(1);
                g_n.taken += ulTaskNotifyTake(pdTRUE, 0);
            }
            stop_irq();
            join_and_free(giver);
            g_n.taken += ulTaskNotifyTake(pdTRUE, 0);
        },
        o);
    const bool counted = g_n.giver_done && g_n.taken == kThreadGives + g_n.isr_gives;
    return verdict_of(r, counted ? 0 : 1);
}

} // namespace

// Every item sent by the thread and by both interrupts reaches exactly one receiver, whole, and
// each receiver sees one sender's items in the order sent.
TEST(KernelRace, QueueItemsArriveOnceWholeAndInOrder) {
    auto failing = failing_seeds(kSeeds, queue_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 lost/doubled/torn, 2 crash, 3 other):"
                                 << join(failing);
}

// Both stream buffers pass every byte in order while the other end runs in the interrupt.
TEST(KernelRace, StreamBufferBytesPassInOrderBothWays) {
    auto failing = failing_seeds(kSeeds, stream_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 lost/doubled, 2 crash, 3 other):"
                                 << join(failing);
}

// A bit another thread sets stays set, whatever point of its own set or clear the busy thread
// was preempted at.
TEST(KernelRace, EventBitsSetByAPreemptingThreadAreKept) {
    auto failing = failing_seeds(kSeeds, group_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 bit lost, 2 crash, 3 other):" << join(failing);
}

// The taker's counts add up to every give, from the thread and from the interrupt.
TEST(KernelRace, NotificationGivesFromAThreadAndAnInterruptAllCount) {
    auto failing = failing_seeds(kSeeds, notify_scenario);
    EXPECT_TRUE(failing.empty()) << "seed=verdict (1 gives lost, 2 crash, 3 other):"
                                 << join(failing);
}
