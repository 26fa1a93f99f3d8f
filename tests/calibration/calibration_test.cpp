// The cost model against the emulated Cortex-M33: each workload of lib/workloads runs on the
// simulated device, timed in device time at the core clock, and the cycles charged
// must lie within 15 % (some rows 5 %) of the instructions the emulator executed for the same code
// (bench/qemu_instruction_counts.md: qemu-system-arm -M mps2-an505 -icount shift=0, -Os). The
// workloads check their own results too, so a workload that stopped doing its work shows.
#include <vela_test.h>
#include <workloads.h>

#include <sim/core.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace {

constexpr size_t kBuffer = 4096;
uint8_t source[kBuffer];
uint8_t target[kBuffer];

struct Workload {
    const char* name;
    uint32_t emulator_instructions; // the emulator's figure, resolution 50
    void (*setup)();                // before the first reading (may be null)
    bool (*run)();                  // the work alone, between the two cycle readings
    bool (*check)();                // after the second reading: the work's result is right
    // The bound on |charged / emulator - 1|: 15 %, tighter where a row pins one rule of the
    // model (the table-driven CRC-32 and the checksum: folded shifts and post-indexed steps,
    // each worth 1 cycle a byte, 12 % of the CRC).
    double within = 0.15;
};

void fill_source() {
    for (size_t i = 0; i < kBuffer; i++)
        source[i] = static_cast<uint8_t>(i);
}

bool passed() {
    return true;
}
// Bytes 0..255 repeated: 0x5500, as an independent script computed.
bool run_checksum() {
    return workloads_fletcher16(source, kBuffer) == 0x5500u;
}
// Bytes 0..255 repeated: 0xa2912082, as the host's zlib (crc32) computed.
bool run_crc32() {
    return workloads_crc32(source, kBuffer) == 0xA2912082u;
}
bool run_inflate() {
    return workloads_inflate(target, kBuffer) == static_cast<long>(kBuffer);
}
// The sample's text has CRC-32 0x990289c7 (the host's zlib, make_inflate_sample.py); checked
// here with the host's zlib, not with the workload's own CRC.
bool inflated() {
    return crc32(0, target, kBuffer) == 0x990289C7u;
}
bool run_copy() {
    workloads_copy(target, source, kBuffer);
    return true;
}
bool copied() {
    return std::memcmp(target, source, kBuffer) == 0;
}
char g_text[64];
bool run_format() {
    workloads_format(g_text, sizeof(g_text), 100);
    return true;
}
bool formatted() {
    return std::strcmp(g_text, "ab -99    42 0000beef") == 0;
}
bool run_fill() {
    workloads_fill(target, 'v', kBuffer);
    return true;
}
bool filled() {
    for (uint8_t byte : target)
        if (byte != 'v')
            return false;
    return true;
}
// Two texts of 4095 'v' and a terminator (in source and target).
void fill_texts() {
    std::memset(source, 'v', kBuffer - 1);
    std::memset(target, 'v', kBuffer - 1);
    source[kBuffer - 1] = target[kBuffer - 1] = 0;
}
bool run_length() {
    return workloads_length(reinterpret_cast<const char*>(source)) == kBuffer - 1;
}
bool run_compare() {
    return workloads_compare(
               reinterpret_cast<const char*>(source), reinterpret_cast<const char*>(target)) == 0;
}
// 1000 times 4000000000 / 10 + 4000000000 % 10.
bool run_divide() {
    return workloads_divide(4000000000u, 10, 1000) == 400000000000u;
}
bool run_churn() {
    return workloads_heap_churn();
}
bool run_ping() {
    workloads_ping(1000);
    return true;
}

const Workload kWorkloads[] = {
    {"Checksum4096", 49200, fill_source, run_checksum, passed, 0.05},
    {"Memcpy4096", 2350, fill_source, run_copy, copied},
    {"Snprintf100", 198700, nullptr, run_format, formatted},
    {"HeapChurn100", 92550, nullptr, run_churn, passed},
    {"Memset4096", 1850, nullptr, run_fill, filled},
    {"Strlen4095", 7250, fill_texts, run_length, passed},
    {"Strcmp4095", 8250, fill_texts, run_compare, passed},
    {"Divide64x1000", 65000, nullptr, run_divide, passed},
    {"PingPong1000", 977100, workloads_ping_start, run_ping, passed},
    {"Crc32Table4096", 32800, fill_source, run_crc32, passed, 0.05},
    {"Inflate4096", 97150, nullptr, run_inflate, inflated},
};

void PrintTo(const Workload& w, std::ostream* os) {
    *os << w.name;
}

class Calibration : public ::testing::TestWithParam<Workload> {};

} // namespace

TEST_P(Calibration, ChargedCyclesWithin15PercentOfTheEmulatorsInstructions) {
    const Workload w = GetParam();
    uint64_t cycles = 0;
    uint32_t hz = 0, hz_after = 0;
    bool ok = false;
    auto r = vela_test::boot_with_body([&] {
        if (w.setup)
            w.setup();
        hz = sim::cpu_hz();
        const sim::Time start = sim::now();
        ok = w.run();
        const sim::Time end = sim::now();
        hz_after = sim::cpu_hz();
        cycles = static_cast<uint64_t>(static_cast<double>(end - start) * hz / 1e9 + 0.5);
        ok = ok && w.check();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(ok) << "the workload computed a wrong result";
    ASSERT_EQ(hz, hz_after) << "the core clock changed during the workload";
    const double ratio = static_cast<double>(cycles) / w.emulator_instructions;
    std::printf(
        "%s: emulator %u instructions, charged %llu cycles, ratio %.2f\n",
        w.name,
        w.emulator_instructions,
        (unsigned long long)cycles,
        ratio);
    EXPECT_GE(ratio, 1 - w.within) << cycles << " cycles";
    EXPECT_LE(ratio, 1 + w.within) << cycles << " cycles";
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, Calibration, ::testing::ValuesIn(kWorkloads), [](const auto& info) {
        return std::string(info.param.name);
    });
