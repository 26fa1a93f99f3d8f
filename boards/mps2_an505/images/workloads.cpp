// Small firmware workloads (lib/workloads), each run once with its result checked, and each timed
// by the board's cycle count (SysTick). Run under the emulator's -icount shift=0 (one instruction
// per virtual nanosecond), every SysTick count at 20 MHz stands for 50 executed instructions, so
// the lines give the emulated M33's instruction count per workload.
#include <core/log.h>
#include <firmware_applications.h>
#include <mps2_an505.h>
#include <workloads.h>

#include <string.h>

#include <vela_hal_cpu.h>

namespace {

constexpr char kTag[] = "QemuWork";
constexpr size_t kBuffer = 4096;
constexpr int kPings = 1000;

uint8_t source[kBuffer];
uint8_t target[kBuffer];
bool all_ok = true;

void report(const char* name, uint32_t cycles, bool ok) {
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "%s: %lu counts, %lu instructions, %s",
        name,
        (unsigned long)cycles,
        (unsigned long)(cycles * 50u),
        ok ? "ok" : "WRONG");
    if (!ok)
        all_ok = false;
}

int32_t work_service(void*) {
    for (size_t i = 0; i < kBuffer; i++)
        source[i] = static_cast<uint8_t>(i);

    // Bytes 0..255 repeated: 0x5500, as an independent script computed.
    uint32_t start = vela_hal_cpu_get_cycle_count();
    const uint32_t sum = workloads_fletcher16(source, kBuffer);
    report("checksum 4096 B", vela_hal_cpu_get_cycle_count() - start, sum == 0x5500u);

    start = vela_hal_cpu_get_cycle_count();
    workloads_copy(target, source, kBuffer);
    const uint32_t copy_cycles = vela_hal_cpu_get_cycle_count() - start;
    report("memcpy 4096 B", copy_cycles, memcmp(target, source, kBuffer) == 0);

    char text[64];
    start = vela_hal_cpu_get_cycle_count();
    workloads_format(text, sizeof(text), 100);
    report(
        "snprintf x100",
        vela_hal_cpu_get_cycle_count() - start,
        strcmp(text, "ab -99    42 0000beef") == 0);

    start = vela_hal_cpu_get_cycle_count();
    const bool churned = workloads_heap_churn();
    report("heap churn 100 alloc + 100 free", vela_hal_cpu_get_cycle_count() - start, churned);

    // The C library's fill, scan and compare, and a 64-bit division with remainder: the figures
    // behind the simulator's charges for them (sim/core/src/cost_model.h).
    start = vela_hal_cpu_get_cycle_count();
    workloads_fill(target, 'v', kBuffer);
    report("memset 4096 B", vela_hal_cpu_get_cycle_count() - start, target[kBuffer - 1] == 'v');
    target[kBuffer - 1] = 0;
    const char* text_a = reinterpret_cast<const char*>(target);
    start = vela_hal_cpu_get_cycle_count();
    const size_t len = workloads_length(text_a);
    report("strlen 4095 B", vela_hal_cpu_get_cycle_count() - start, len == kBuffer - 1);
    memcpy(source, target, kBuffer);
    const char* text_b = reinterpret_cast<const char*>(source);
    start = vela_hal_cpu_get_cycle_count();
    const int order = workloads_compare(text_a, text_b);
    report("strcmp 4095 B", vela_hal_cpu_get_cycle_count() - start, order == 0);
    start = vela_hal_cpu_get_cycle_count();
    const uint64_t quotients = workloads_divide(4000000000u, 10, 1000);
    report(
        "1000 turns with a 64-bit division",
        vela_hal_cpu_get_cycle_count() - start,
        quotients == 400000000000u);
    // The same turns without the division: what the division alone costs.
    volatile uint64_t numerator = 4000000000u;
    volatile uint32_t base = 10;
    uint64_t total = 0;
    start = vela_hal_cpu_get_cycle_count();
    for (int i = 0; i < 1000; i++)
        total += numerator + base;
    report("1000 loop turns", vela_hal_cpu_get_cycle_count() - start, total == 4000000010000u);

    workloads_ping_start();
    start = vela_hal_cpu_get_cycle_count();
    workloads_ping(kPings);
    report("context switch 1000 round trips", vela_hal_cpu_get_cycle_count() - start, true);

    // Two workloads outside the first set (after the round trips, so the counts before them stay
    // as they were): a table-driven CRC-32 and zlib's inflate. CRC-32s from the host's zlib.
    for (size_t i = 0; i < kBuffer; i++)
        source[i] = static_cast<uint8_t>(i);
    start = vela_hal_cpu_get_cycle_count();
    const uint32_t crc = workloads_crc32(source, kBuffer);
    report("crc32 table 4096 B", vela_hal_cpu_get_cycle_count() - start, crc == 0xA2912082u);
    start = vela_hal_cpu_get_cycle_count();
    const long inflated = workloads_inflate(target, kBuffer);
    report(
        "inflate 1070 B to 4096 B",
        vela_hal_cpu_get_cycle_count() - start,
        inflated == static_cast<long>(kBuffer) && workloads_crc32(target, kBuffer) == 0x990289C7u);
    mps2_an505_exit(all_ok ? 0 : 1);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {work_service, "QemuWork", "qemu_work", 4096, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
