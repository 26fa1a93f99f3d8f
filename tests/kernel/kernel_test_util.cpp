/*
 * Turns a test's setup function into a simulated boot and gives its tasks ways to log, use up time
 * and raise interrupts. run() empties the log, installs the vectors, lets setup create tasks and
 * starts the scheduler, and the boot ends once finish() makes that start return. Task bodies and
 * the interrupt body wait in file-level storage, because the kernel and the vector table take only
 * plain functions.
 */
#include "kernel_test_util.h"

#include <sim/context.h>
#include <vela_reg.h>

#include <deque>

namespace ktest {

std::vector<std::string> trace;

namespace {

// Each task holds a pointer to its entry. A deque leaves existing elements in place when it grows
// at the end, where a vector could move them.
std::deque<std::function<void()>> bodies;
std::function<void()> pending_isr;

void systick() {
    xPortSysTickHandler();
}

// The body is moved out and the slot emptied before the call, so the body may itself arm the next
// interrupt.
void line0() {
    auto isr = std::move(pending_isr);
    pending_isr = nullptr;
    if (isr)
        isr();
}

void unexpected() {
    sim::end_boot(sim::EndReason::Error, "unexpected exception in a kernel test");
}

// [0] stack, [1] reset, 2..15 system exceptions, 16.. external lines
void (*vectors[17])(void);

void install_vectors() {
    for (auto& v : vectors)
        v = unexpected;
    vectors[11] = SVC_Handler;
    vectors[14] = PendSV_Handler;
    vectors[15] = systick;
    vectors[16] = line0;
    sim_cpu_set_vector_table(vectors, 17);
    vela_reg_write(0xE000E400u, 0xA0u, 1); // line 0 priority 10
    vela_reg_write(0xE000E100u, 1u, 4);    // line 0 enabled
}

void task_body(void* p) {
    auto* body = static_cast<std::function<void()>*>(p);
    (*body)();
    // A FreeRTOS task function must not return, so the task deletes itself here.
    vTaskDelete(nullptr);
}

} // namespace

void note(const std::string& what) {
    trace.push_back(what);
}

std::string joined() {
    std::string s;
    for (const auto& t : trace) {
        if (!s.empty())
            s += ' ';
        s += t;
    }
    return s;
}

sim::BootResult run(std::function<void()> setup) {
    trace.clear();
    sim::BootOptions options;
    options.time_limit_s = 30; // a test that never finishes ends here instead of idling for ever
    options.entry = [setup] {
        install_vectors();
        setup();
        vTaskStartScheduler();
        sim::end_boot(sim::EndReason::Until, "scheduler ended");
    };
    return sim::boot_run(options);
}

void finish() {
    vTaskEndScheduler();
}

void at_product_clock() {
    SystemCoreClock = 160000000;
    sim::set_cpu_hz(160000000);
}

TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body) {
    bodies.push_back(std::move(body));
    TaskHandle_t h = nullptr;
    BaseType_t r = xTaskCreate(task_body, name, 256, &bodies.back(), priority, &h);
    if (r != pdPASS)
        sim::end_boot(sim::EndReason::Error, "task creation failed");
    return h;
}

void busy_until(TickType_t tick) {
    // The signed difference holds across a wrap of the counter: at 0xFFFFFFFE with a target of 5
    // it is -7, so the loop goes on.
    while (static_cast<int32_t>(xTaskGetTickCount() - tick) < 0)
        sim::consume(50 * sim::kUs);
}

void interrupt(std::function<void()> isr) {
    pending_isr = std::move(isr);
    sim::irq_pend(0);
    __ISB(); // a preemption point: the line is taken here unless masked
}

void interrupt_after(sim::Time dt, std::function<void()> isr) {
    pending_isr = std::move(isr);
    sim::after(dt, [] { sim::irq_pend(0); });
}

std::string name_of_current() {
    return pcTaskGetName(nullptr);
}

} // namespace ktest
