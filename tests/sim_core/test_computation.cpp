// Firmware computation costs device time: spins, endless loops and a checksum run as firmware
// code (the workload library), and interrupts land between its basic blocks and inside a
// register read-modify-write.
#include "sim_test_util.h"

#include <workload.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace simtest;

namespace {

constexpr uint32_t kStEnable = 1u, kStTickInt = 2u, kStCoreClock = 4u;

volatile uint32_t g_flag = 0;
unsigned g_ticks = 0;

void set_flag() {
    g_flag = 1;
}
void count_tick() {
    ++g_ticks;
}

struct ClockCase {
    const char* name;
    uint32_t hz;
};

class SpinOnFlag : public ::testing::TestWithParam<ClockCase> {};

} // namespace

// The flag is set by the SysTick handler once its 1 ms period (LOAD + 1 core cycles) is over;
// a spin that only reads RAM sees it, at most a few blocks after the period.
TEST_P(SpinOnFlag, SeesTheTimerInterruptAfterOnePeriod) {
    const ClockCase c = GetParam();
    vectors[exc(-1)] = set_flag;
    sim::Time started = 0, seen = 0;
    uint32_t polls = 0;
    auto r = boot([&] {
        if (c.hz != sim::cpu_hz())
            sim::set_cpu_hz(c.hz);
        wr(kStLoad, c.hz / 1000 - 1);
        wr(kStVal, 0);
        started = sim::now();
        wr(kStCtrl, kStEnable | kStTickInt | kStCoreClock);
        polls = workload_spin_on_flag(&g_flag);
        seen = sim::now();
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_GT(polls, 100u) << "the spin must have run (it reads RAM only)";
    EXPECT_GE(seen - started, sim::kMs);
    EXPECT_LT(seen - started, sim::kMs + 10 * sim::kUs);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks,
    SpinOnFlag,
    ::testing::Values(ClockCase{"Reset4MHz", 4000000}, ClockCase{"Pll160MHz", 160000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimComputation, EndlessPureLoopEndsAtTheTimeLimit) {
    sim::BootOptions o;
    o.time_limit_s = 0.0025;
    bool returned = false;
    auto r = boot(
        [&] {
            workload_spin_forever();
            returned = true;
        },
        o);
    EXPECT_EQ(r.reason, sim::EndReason::TimeLimit) << r.message;
    EXPECT_EQ(r.end_time, 2500 * sim::kUs);
    EXPECT_FALSE(returned);
}

// The figure of the cost model: a byte-wise additive checksum over 1 MiB at 160 MHz. On the
// Cortex-M33 that loop is a post-indexed byte load (2 cycles), an add, a compare and a taken
// branch (1 + 1 + 2): about 6 cycles a byte; 4 to 8 covers the spread of estimates.
TEST(SimComputation, ChecksumOfOneMebibyteCostsAboutSixCyclesAByte) {
    constexpr size_t kSize = 1u << 20;
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < kSize; ++i)
        data[i] = static_cast<uint8_t>(i * 7u);
    uint32_t sum = 0;
    sim::Time spent = 0;
    auto r = boot([&] {
        sim::set_cpu_hz(160000000);
        sim::Time t0 = sim::now();
        sum = workload_checksum(data.data(), data.size());
        spent = sim::now() - t0;
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    // i * 7 mod 256 visits every byte value once per 256 bytes: 4096 * (0 + ... + 255)
    EXPECT_EQ(sum, 4096u * 32640u);
    const double cycles_per_byte = static_cast<double>(spent) * 0.16 / kSize;
    std::printf(
        "checksum of 1 MiB at 160 MHz: %.6f s of device time, %.3f cycles per byte\n",
        static_cast<double>(spent) / 1e9,
        cycles_per_byte);
    EXPECT_GE(cycles_per_byte, 4.0);
    EXPECT_LE(cycles_per_byte, 8.0);
}

// A register the test maps itself: a plain word, as a peripheral's control register is.
namespace {

struct PlainRegister : sim::Device {
    uint32_t value = 0;
    uint32_t read(uint32_t, unsigned) override { return value; }
    void write(uint32_t, uint32_t v, unsigned) override { value = v; }
};
PlainRegister g_reg;
constexpr uint32_t kRegAddress = 0x40000000u;
constexpr int kLine = 5;
constexpr unsigned kSets = 30;
unsigned g_handled = 0;

VelaReg32& reg() {
    return *reinterpret_cast<VelaReg32*>(static_cast<uintptr_t>(kRegAddress));
}

// Each interrupt sets a bit of its own; the thread keeps toggling bit 31 with a
// read-modify-write. Returns the bits a handler set and the thread's write then lost.
uint32_t lost_bits(sim::BootOptions options) {
    options.time_limit_s = 0.01; // a lost interrupt would leave the loop running
    vectors[exc(kLine)] = [] { reg() |= 1u << g_handled++; };
    uint32_t seen = 0;
    auto r = boot(
        [&] {
            sim::map(kRegAddress, 4, &g_reg, "plain");
            nvic_enable(kLine);
            for (unsigned k = 0; k < kSets; ++k) {
                // far enough apart that none merges with the one before (the latency jitter reaches
                // 16 us at 4 MHz); the odd step meets
                // the thread's loop at ever other phases
                sim::at(5 * sim::kUs + k * 40009, [] { sim::irq_pend(kLine); });
            }
            while (g_handled < kSets)
                reg() ^= 1u << 31;
            seen = reg() & ~(1u << 31);
        },
        options);
    if (r.reason != sim::EndReason::Idle) {
        std::printf("boot ended: %s (%u handled)\n", r.message.c_str(), g_handled);
        return 0xFFFFFFFFu;
    }
    return ~seen & ((1u << kSets) - 1u);
}

} // namespace

// Without a seed the run is one fixed interleaving; seeds shift when each interrupt is taken.
// In some of them the handler runs between the thread's read and its write: its bit is lost.
TEST(SimComputation, RegisterReadModifyWriteIsSplitByAnInterruptInSomeInterleavings) {
    std::vector<std::string> split;
    std::vector<int> outcomes;
    unsigned errors = 0;
    for (int seed = -1; seed < 16; ++seed) {
        int lost = in_child([seed] {
            sim::BootOptions o;
            if (seed >= 0)
                o.settings["cpu.jitter_seed"] = std::to_string(seed);
            uint32_t bits = lost_bits(o);
            return bits == 0xFFFFFFFFu ? 255 : __builtin_popcount(bits);
        });
        outcomes.push_back(lost);
        if (lost < 0 || lost == 255)
            ++errors;
        else if (lost > 0)
            split.push_back(
                (seed < 0 ? "none" : std::to_string(seed)) + ":" + std::to_string(lost));
    }
    EXPECT_EQ(errors, 0u);
    EXPECT_FALSE(split.empty()) << "no interleaving split a read-modify-write";
    // the seeds really move the interrupts: not every run loses the same number of bits
    EXPECT_NE(
        std::count(outcomes.begin(), outcomes.end(), outcomes.front()),
        static_cast<std::ptrdiff_t>(outcomes.size()));
    std::string text;
    for (const auto& s : split)
        text += " " + s;
    std::printf("seeds (lost bits) where a handler's write was lost:%s\n", text.c_str());
}

// The same seed gives the same interleaving: a failure replays from its seed.
TEST(SimComputation, AJitterSeedReplaysTheSameInterleaving) {
    for (int seed : {3, 11}) {
        std::vector<int> runs;
        for (int i = 0; i < 2; ++i) {
            runs.push_back(in_child([seed] {
                sim::BootOptions o;
                o.settings["cpu.jitter_seed"] = std::to_string(seed);
                uint32_t bits = lost_bits(o);
                // fold the lost set into one byte: equal sets give equal bytes
                return static_cast<int>((bits ^ (bits >> 8) ^ (bits >> 16) ^ (bits >> 24)) & 0x7F);
            }));
        }
        EXPECT_EQ(runs[0], runs[1]) << "seed " << seed;
        EXPECT_GE(runs[0], 0);
    }
}

// SysTick every 1 ms at the reset clock; one consume of 50 ms takes each of its interrupts.
TEST(SimTime, LongConsumeTakesEverySysTick) {
    vectors[exc(-1)] = count_tick;
    auto r = boot([] {
        wr(kStLoad, 4000 - 1);
        wr(kStVal, 0);
        wr(kStCtrl, kStEnable | kStTickInt | kStCoreClock);
        sim::consume(50 * sim::kMs);
        wr(kStCtrl, 0);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(g_ticks, 50u);
}

namespace {
struct SetupCase {
    const char* name;
    double time_limit_s;
    const char* seed; // nullptr: no setting
    sim::EndReason reason;
    const char* message; // part of the end message
};
class BootSetup : public ::testing::TestWithParam<SetupCase> {};
} // namespace

TEST_P(BootSetup, RefusesWhatCannotBeMet) {
    const SetupCase c = GetParam();
    sim::BootOptions o;
    o.time_limit_s = c.time_limit_s;
    if (c.seed)
        o.settings["cpu.jitter_seed"] = c.seed;
    auto r = boot([] { workload_spin_forever(); }, o);
    EXPECT_EQ(r.reason, c.reason) << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BootSetup,
    ::testing::Values(
        SetupCase{"TenthOfANanosecond", 1e-10, nullptr, sim::EndReason::Error, "below 1 ns"},
        SetupCase{"JustBelowOneNanosecond", 0.99e-9, nullptr, sim::EndReason::Error, "below 1 ns"},
        SetupCase{"OneNanosecond", 1e-9, nullptr, sim::EndReason::TimeLimit, "time limit"},
        SetupCase{"SeedNotANumber", 1e-3, "x1", sim::EndReason::Error, "cpu.jitter_seed"},
        SetupCase{"SeedNegative", 1e-3, "-1", sim::EndReason::Error, "cpu.jitter_seed"},
        SetupCase{
            "SeedTooLarge", 1e-3, "18446744073709551616", sim::EndReason::Error, "cpu.jitter_seed"},
        SetupCase{
            "SeedLargest", 1e-3, "18446744073709551615", sim::EndReason::TimeLimit, "time limit"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
struct ConversionCase {
    const char* name;
    uint32_t hz;
    sim::Time dt;
};
class CycleCount : public ::testing::TestWithParam<ConversionCase> {};
} // namespace

// The cycle counter after a long stretch of device time is exactly floor(time * hz / 1e9)
// cycles on from where it was, counted to the end of each read (a read sees the device after its
// own cost), also where time * hz needs more than 64 bits. The expected count is worked out
// here in 128-bit arithmetic.
TEST_P(CycleCount, IsExactAfterAnyStretchOfTime) {
    const ConversionCase c = GetParam();
    uint32_t c0 = 0, c1 = 0;
    sim::Time base = 0, t0 = 0, t1 = 0;
    auto r = boot([&] {
        sim::set_cpu_hz(c.hz);
        base = sim::now();
        wr(kDemcr, 1u << 24); // TRCENA
        wr(kDwtCtrl, rd(kDwtCtrl) | 1u);
        c0 = rd(kDwtCyccnt);
        t0 = sim::now();
        sim::consume(c.dt);
        c1 = rd(kDwtCyccnt);
        t1 = sim::now();
    });
    ASSERT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    auto cycles = [&](sim::Time t) {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(t - base) * c.hz / 1000000000u);
    };
    ASSERT_GT(t1, t0 + c.dt) << "the read costs time of its own";
    const uint64_t expected = cycles(t1) - cycles(t0);
    EXPECT_EQ(c1 - c0, static_cast<uint32_t>(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CycleCount,
    ::testing::Values(
        ConversionCase{"OneNanosecondAt4MHz", 4000000, 1},
        ConversionCase{"JustBelowASecondOddClock", 159999997, 999999999},
        ConversionCase{"ElevenDaysOddClock", 159999997, 1000000000000000ull + 12345},
        ConversionCase{"ThirtyYearsLargestClock", 4294967295u, 1000000000000000000ull + 7},
        ConversionCase{"ThirtyYearsAt160MHz", 160000000, 999999999999999999ull}),
    [](const auto& info) { return std::string(info.param.name); });

// Firmware code run by the host (outside a boot) or by a model inside a timed event costs no
// device time and takes no interrupt.
TEST(SimComputation, FirmwareCodeOutsideAFirmwareFlowCostsNothing) {
    std::vector<uint8_t> data(4096, 1);
    EXPECT_EQ(workload_checksum(data.data(), data.size()), 4096u);
    EXPECT_EQ(sim::now(), 0u);
    sim::Time in_event_before = 1, in_event_after = 0;
    uint32_t sum = 0;
    vectors[exc(-1)] = count_tick;
    auto r = boot([&] {
        wr(kStLoad, 100 - 1); // a SysTick every 25 us: it would be due many times over
        wr(kStCtrl, kStEnable | kStTickInt | kStCoreClock);
        sim::after(sim::kUs, [&] {
            in_event_before = sim::now();
            sum = workload_checksum(data.data(), data.size());
            in_event_after = sim::now();
        });
        g_ticks = 0;
        sim::consume(2 * sim::kUs);
        wr(kStCtrl, 0);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    EXPECT_EQ(sum, 4096u);
    EXPECT_EQ(in_event_after, in_event_before);
    EXPECT_EQ(g_ticks, 0u);
}
