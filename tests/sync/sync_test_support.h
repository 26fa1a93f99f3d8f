// Small helpers shared by the event-loop, synchronisation and pub/sub/timer tests: expected
// outcomes of a boot, helper threads running a host lambda, running code inside an interrupt
// handler, and tick arithmetic. Everything here is called from test bodies (firmware threads).
#pragma once

#include <vela_test.h>

#include <core/memmgr_heap.h>
#include <core/thread.h>
#include <vela_hal_interrupt.h>
#include <vela_reg.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sync_test {

inline void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
}

inline uint32_t ticks() {
    return xTaskGetTickCount();
}

// Sleeps to the next tick boundary, so that what follows starts at a known tick.
inline uint32_t align_to_tick() {
    vTaskDelay(1);
    return ticks();
}

// Free heap bytes once the threads started with the boot have run: they make their own first
// allocations when the test thread first sleeps, which must not count against the test.
inline size_t settled_free_heap() {
    vTaskDelay(1);
    return xPortGetFreeHeapSize();
}

// A firmware thread running fn; join() waits for it and frees it.
class Worker {
  public:
    Worker(const char* name, VelaThreadPriority priority, std::function<void()> fn)
        : fn_(std::move(fn)) {
        thread_ = vela_thread_alloc_ex(name, 2048, &Worker::body, this);
        vela_thread_set_priority(thread_, priority);
        vela_thread_start(thread_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { join(); }

    void join() {
        if (!thread_)
            return;
        vela_thread_join(thread_);
        vela_thread_free(thread_);
        thread_ = nullptr;
    }
    VelaThreadId id() const { return vela_thread_get_id(thread_); }

  private:
    static int32_t body(void* context) {
        static_cast<Worker*>(context)->fn_();
        return 0;
    }
    std::function<void()> fn_;
    VelaThread* thread_ = nullptr;
};

// The USART1 line: free in these tests, and its handler may use the interrupt-safe kernel API.
constexpr VelaHalInterruptId kIsrId = VelaHalInterruptIdUsart1;
constexpr int kIsrIrqn = 61;

struct IsrCall {
    std::function<void()> fn;
    bool ran = false;
};

inline void isr_trampoline(void* context) {
    IsrCall* call = static_cast<IsrCall*>(context);
    EXPECT_NE(__get_IPSR(), 0u);
    call->fn();
    call->ran = true;
}

// Runs fn inside the USART1 interrupt handler, now (the handler is taken at the next preemption
// point, which sim::consume provides).
inline void run_in_isr(std::function<void()> fn) {
    IsrCall call{std::move(fn)};
    vela_hal_interrupt_set_isr(kIsrId, isr_trampoline, &call);
    sim::irq_pend(kIsrIrqn);
    sim::consume(sim::kUs);
    vela_hal_interrupt_set_isr(kIsrId, nullptr, nullptr);
    EXPECT_TRUE(call.ran) << "the interrupt handler did not run";
}

// A handler that stays registered: fn runs whenever the line is raised (for example from a
// timed event while every thread sleeps).
class IsrHandler {
  public:
    explicit IsrHandler(std::function<void()> fn) : call_{std::move(fn)} {
        vela_hal_interrupt_set_isr(kIsrId, isr_trampoline, &call_);
    }
    ~IsrHandler() { vela_hal_interrupt_set_isr(kIsrId, nullptr, nullptr); }
    bool ran() const { return call_.ran; }
    // Raises the line dt of device time from now.
    void raise_after(sim::Time dt) {
        sim::after(dt, [] { sim::irq_pend(kIsrIrqn); });
    }

  private:
    IsrCall call_;
};

// Plain C callbacks of the firmware API calling a host std::function passed as the context.
inline void call_fn(void* context) {
    (*static_cast<std::function<void()>*>(context))();
}

} // namespace sync_test
