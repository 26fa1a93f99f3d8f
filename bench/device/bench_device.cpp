// Device seconds per wall second of whole boots. Each figure is one boot in a forked child (one
// boot per process): the child measures the device time and the wall time of its section and
// the firmware's register reads in it, and hands them to the benchmark through a pipe.
#include "bench_fw.h"

#include <vela_test.h>
#include <vela_test_child.h>
#include <vela_test_early.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_serial.h>

#include <sim/core.h>
#include <stm32u5xx.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

extern "C" uint32_t __real_vela_reg_read(uintptr_t address, unsigned size);

namespace {

uint64_t g_reg_reads = 0;

struct Figure {
    double device_s = 0;
    double wall_s = 0;
    double reg_reads = 0;
    double units = 0; // bytes moved, where that applies
    bool ok = false;
};

// What a section records in the child.
Figure g_figure;

struct Section {
    sim::Time device_start = sim::now();
    uint64_t reads_start = g_reg_reads;
    std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();
    void end(double units = 0) {
        g_figure.device_s = double(sim::now() - device_start) / 1e9;
        g_figure.wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        g_figure.reg_reads = double(g_reg_reads - reads_start);
        g_figure.units = units;
        g_figure.ok = true;
    }
};

Figure in_child(const std::function<void()>& run) {
    return vela_test::in_child_value<Figure>([&run] {
        run();
        return g_figure;
    });
}

void report(benchmark::State& state, const Figure& f) {
    if (!f.ok) {
        state.SkipWithError("the boot did not complete its section");
        return;
    }
    state.SetIterationTime(f.wall_s);
    state.counters["device_s"] = f.device_s;
    state.counters["device_s_per_wall_s"] = f.wall_s > 0 ? f.device_s / f.wall_s : 0;
    state.counters["reg_reads"] = f.reg_reads;
    if (f.units > 0)
        state.counters["reg_reads_per_byte"] = f.reg_reads / f.units;
}

// A body on a firmware thread after the serial ports' bring-up (160 MHz core clock).
void boot_serial(std::function<void()> body) {
    vela_test::Options options;
    options.before_scheduler = vela_test::early_bring_up;
    vela_test::boot_with_body(
        [body] {
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            body();
        },
        options);
}

// Every task blocked for 20 s of device time: the idle task sleeps through it.
void BM_Idle(benchmark::State& state) {
    for (auto _ : state) {
        report(state, in_child([] {
                   vela_test::boot_with_body([] {
                       Section s;
                       vTaskDelay(pdMS_TO_TICKS(20000));
                       s.end();
                   });
               }));
    }
}
BENCHMARK(BM_Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Power-on to "Startup complete" with the real main().
void BM_Boot(benchmark::State& state) {
    for (auto _ : state) {
        report(state, in_child([] {
                   Section s;
                   vela_test::Options options;
                   options.until_log = "Startup complete";
                   vela_test::boot_full(options);
                   s.end();
               }));
    }
}
BENCHMARK(BM_Boot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// CRC-32 over 1 MiB in firmware code.
void BM_Checksum1MiB(benchmark::State& state) {
    for (auto _ : state) {
        report(state, in_child([] {
                   vela_test::boot_with_body([] {
                       static std::vector<uint8_t> data(1u << 20);
                       for (size_t i = 0; i < data.size(); ++i)
                           data[i] = uint8_t(i * 7u + (i >> 9));
                       Section s;
                       benchmark::DoNotOptimize(bench_fw_crc32(data.data(), data.size()));
                       s.end(double(data.size()));
                   });
               }));
    }
}
BENCHMARK(BM_Checksum1MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 1 MiB through USART2 at 921600 baud, polling the transmit flag before every byte.
void BM_PolledUsart1MiB(benchmark::State& state) {
    for (auto _ : state) {
        report(state, in_child([] {
                   boot_serial([] {
                       static std::vector<uint8_t> data(1u << 20);
                       for (size_t i = 0; i < data.size(); ++i)
                           data[i] = uint8_t(i);
                       VelaHalSerialHandle* h =
                           vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
                       vela_hal_serial_init(h, 921600);
                       Section s;
                       bench_fw_poll_send(USART2_BASE, data.data(), data.size());
                       s.end(double(data.size()));
                       vela_hal_serial_control_release(h);
                   });
               }));
    }
}
BENCHMARK(BM_PolledUsart1MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

extern "C" uint32_t __wrap_vela_reg_read(uintptr_t address, unsigned size) {
    ++g_reg_reads;
    return __real_vela_reg_read(address, size);
}

BENCHMARK_MAIN();
