// Host cost of the simulated CPU's hot paths, measured inside one boot of the bare core (no
// peripheral models): a register read, a read while a masked interrupt is pending, a context
// switch, and the firmware's basic-block callback when one is linked.
#include <sim/boot.h>
#include <sim/context.h>
#include <sim/core.h>
#include <vela_reg_impl.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

namespace sim {
// The bare core: nothing on the board.
void board_install() {}
} // namespace sim

// The compiler's basic-block callback, when the simulator provides one.
extern "C" void vela_block_charge(uint32_t cycles) __attribute__((weak));

namespace {

constexpr uint32_t kIcacheCr = 0x40030400; // a plain peripheral register
constexpr uint32_t kIser0 = 0xE000E100, kIspr0 = 0xE000E200;
constexpr int kLine = 5;

void empty_handler() {}
std::array<void (*)(void), 16 + 132> g_vectors{};

void BM_RegisterRead(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vela_reg_read(kIcacheCr, 4));
}
BENCHMARK(BM_RegisterRead);

// A line pending and enabled but masked by PRIMASK: every access asks whether it can be taken.
void BM_RegisterReadMaskedLinePending(benchmark::State& state) {
    __disable_irq();
    vela_reg_write(kIser0, 1u << kLine, 4);
    vela_reg_write(kIspr0, 1u << kLine, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(vela_reg_read(kIcacheCr, 4));
    vela_reg_write(0xE000E280, 1u << kLine, 4); // ICPR: nothing left to take
    __enable_irq();
}
BENCHMARK(BM_RegisterReadMaskedLinePending);

SimContext* g_bench_flow = nullptr;
SimContext* g_partner = nullptr;

void partner(void*) {
    for (;;)
        sim_context_switch(g_bench_flow);
}

// Two switches per iteration: there and back.
void BM_ContextSwitch(benchmark::State& state) {
    g_bench_flow = sim_context_current();
    if (!g_partner)
        g_partner = sim_context_create(partner, nullptr, "partner");
    for (auto _ : state)
        sim_context_switch(g_partner);
    state.counters["s_per_switch"] = benchmark::Counter(
        2.0 * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContextSwitch);

void BM_BasicBlockCallback(benchmark::State& state) {
    if (!vela_block_charge) {
        state.SkipWithError("pending: no basic-block callback is linked into the simulator yet");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state)
        vela_block_charge(6); // a block of mean cost
}
BENCHMARK(BM_BasicBlockCallback);

int g_argc;
char** g_argv;

} // namespace

int main(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    sim::BootOptions options;
    options.entry = [] {
        g_vectors[16 + kLine] = empty_handler;
        sim_cpu_set_vector_table(g_vectors.data(), g_vectors.size());
        benchmark::Initialize(&g_argc, g_argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        sim::end_boot(sim::EndReason::Until, "benchmarks done");
    };
    sim::BootResult r = sim::boot_run(options);
    if (r.reason != sim::EndReason::Until) {
        std::fprintf(stderr, "bench_sim_core: boot ended: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}
