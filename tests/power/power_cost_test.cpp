// What the power service's once-a-second update costs the CPU, on the simulated device: a thread
// at the lowest priority spins and counts its own time; the update's CPU time is its elapsed
// device time less what the spinning thread got meanwhile (while the update waits on the bus).
// Prints the figure and requires it to stay a small share of the tick.
#include <power_i.h>
#include <storage_harness.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <vela_hal_cpu.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {
volatile uint64_t g_spin_cycles = 0; // the spinning thread's own time
uint64_t g_update_cycles = 0;        // CPU time of the updates
uint64_t g_elapsed_cycles = 0;       // device time inside the updates
unsigned g_updates = 0;
} // namespace

extern "C" void __real_power_update_info(Power* power);
extern "C" void __wrap_power_update_info(Power* power) {
    const uint32_t t0 = vela_hal_cpu_get_cycle_count();
    const uint64_t spin0 = g_spin_cycles;
    __real_power_update_info(power);
    const uint32_t elapsed = vela_hal_cpu_get_cycle_count() - t0;
    g_elapsed_cycles += elapsed;
    g_update_cycles += elapsed - (g_spin_cycles - spin0);
    g_updates++;
}

namespace {

TEST(PowerCost, UpdateShareOfItsTick) {
    constexpr uint32_t kSeconds = 10;
    double share = 0, elapsed_us = 0, cpu_us = 0;
    auto r = storage_test::boot_storage({}, [&](Storage*) {
        static_cast<Power*>(vela_record_open(RECORD_POWER));
        vela_thread_set_current_priority(VelaThreadPriorityLowest);
        const uint32_t per_us = vela_hal_cpu_get_cycles_per_us();
        const uint64_t end = uint64_t(kSeconds) * 1000000u * per_us;
        uint64_t now = 0;
        uint32_t last = vela_hal_cpu_get_cycle_count();
        while (now < end) {
            const uint32_t c = vela_hal_cpu_get_cycle_count();
            const uint32_t d = c - last;
            last = c;
            now += d;
            if (d < 200) // longer gaps belong to someone else
                g_spin_cycles = g_spin_cycles + d;
        }
        vela_thread_set_current_priority(VelaThreadPriorityNormal);
        cpu_us = double(g_update_cycles) / per_us / g_updates;
        elapsed_us = double(g_elapsed_cycles) / per_us / g_updates;
        share = cpu_us / 1000000.0 * g_updates / kSeconds;
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_GE(g_updates, kSeconds - 1);
    std::printf(
        "power update: %u runs, %.1f us CPU and %.1f us device time each, CPU share %.4f %%\n",
        g_updates,
        cpu_us,
        elapsed_us,
        share * 100);
    EXPECT_GT(cpu_us, 0.0);
    EXPECT_LT(share, 0.01) << "the update should take well under 1 % of the CPU";
}

} // namespace
