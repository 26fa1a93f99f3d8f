// Kernel tests: a boot whose reset flow creates the test's tasks and starts the scheduler, with a
// vector table of its own (PendSV and SVC of the kernel's port, a SysTick that only drives the
// kernel tick, external line 0 for interrupts raised by the test), so that the kernel is
// exercised without the rest of the hardware layer.
#pragma once

#include <FreeRTOS.h>
#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>

#include <vela_reg.h>

#include <sim/boot.h>
#include <sim/core.h>

#include <functional>
#include <string>
#include <vector>

namespace ktest {

// What the tasks did, in order.
extern std::vector<std::string> trace;
void note(const std::string& what);
std::string joined(); // trace as "a b c"

// Boots: runs setup on the reset flow, then vTaskStartScheduler. The boot ends with
// EndReason::Until "scheduler ended" once a task calls finish() (which ends the scheduler).
sim::BootResult run(std::function<void()> setup);
void finish();

// From the setup of run(): the core runs at the product's 160 MHz instead of the 4 MHz reset
// clock, and the kernel's tick follows. For tests whose order of events holds only while the
// tasks' work fits in one time slice.
void at_product_clock();

// A task (created with xTaskCreate) running body; the task deletes itself when body returns.
TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body);

// The calling task stays busy (device time passes, no blocking) until the tick count reached
// `tick`.
void busy_until(TickType_t tick);

// Runs isr in interrupt context now (line 0, processor priority 10, maskable by the kernel).
void interrupt(std::function<void()> isr);
// The same line raised by a timed event `dt` of device time from now, wherever the firmware is
// then; isr runs once the line is taken.
void interrupt_after(sim::Time dt, std::function<void()> isr);

std::string name_of_current();

} // namespace ktest
