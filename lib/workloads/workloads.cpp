// The workload bodies. Built as firmware on both targets: on the simulated device every basic
// block and every C-library call here is charged as firmware work.
#include "workloads.h"

#include <FreeRTOS.h>
#include <task.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kChurn = 100;

// The reflected CRC-32 (polynomial 0xEDB88320) of each byte value, built by the compiler.
struct Crc32Table {
    uint32_t entry[256];
};
constexpr Crc32Table make_crc32_table() {
    Crc32Table t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[i] = c;
    }
    return t;
}
constexpr Crc32Table kCrc32 = make_crc32_table();

const uint8_t kInflateSample[] = {
#include "inflate_sample.inc"
};

TaskHandle_t ponger;
TaskHandle_t pinger;

// Partner task: sleeps until notified, then wakes the task stored in pinger, so one round trip
// costs two task switches.
void pong(void*) {
    for (;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        xTaskNotifyGive(pinger);
    }
}

} // namespace

extern "C" {

// Bytes 1, 2 give a = 1, b = 1, then a = 3, b = 4: the result is 0x0403. Both sums stay below 255,
// so each fits its byte.
uint32_t workloads_fletcher16(const uint8_t* p, size_t n) {
    uint32_t a = 0;
    uint32_t b = 0;
    for (size_t i = 0; i < n; i++) {
        a = (a + p[i]) % 255u;
        b = (b + a) % 255u;
    }
    return (b << 8) | a;
}

uint32_t workloads_crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        crc = kCrc32.entry[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

long workloads_inflate(uint8_t* out, size_t size) {
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = const_cast<Bytef*>(kInflateSample);
    z.avail_in = sizeof(kInflateSample);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(size);
    const int status = inflate(&z, Z_FINISH);
    const long produced = static_cast<long>(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END ? produced : -1;
}

void workloads_copy(void* target, const void* source, size_t size) {
    memcpy(target, source, size);
}

void workloads_format(char* text, size_t size, int count) {
    for (int i = 0; i < count; i++)
        snprintf(text, size, "%s %d %5u %08lx", "ab", -i, 42u, 0xbeefUL);
}

void workloads_fill(void* target, int value, size_t size) {
    memset(target, value, size);
}

size_t workloads_length(const char* text) {
    return strlen(text);
}

int workloads_compare(const char* a, const char* b) {
    return strcmp(a, b);
}

uint64_t workloads_divide(uint64_t numerator, uint32_t divisor, int count) {
    // Volatile operands keep the compiler from computing the quotient once and reusing it for
    // every turn.
    volatile uint64_t n = numerator;
    volatile uint32_t d = divisor;
    uint64_t total = 0;
    for (int i = 0; i < count; i++) {
        const uint64_t v = n;
        const uint32_t b = d;
        total += v / b + v % b;
    }
    return total;
}

bool workloads_heap_churn(void) {
    void* blocks[kChurn];
    bool ok = true;
    for (int i = 0; i < kChurn; i++) {
        // Sizes cycle through 16, 40, 64 and so on up to 160 bytes.
        blocks[i] = malloc(16 + (i % 7) * 24);
        ok = ok && blocks[i] != nullptr;
    }
    // Leaves holes between blocks still in use; the second pass then frees the blocks between
    // those holes. A failed allocation is null, which free ignores.
    for (int i = 0; i < kChurn; i += 2)
        free(blocks[i]);
    for (int i = 1; i < kChurn; i += 2)
        free(blocks[i]);
    return ok;
}

void workloads_ping_start(void) {
    // Set before the partner exists, since it reads this handle to answer.
    pinger = xTaskGetCurrentTaskHandle();
    xTaskCreate(pong, "Pong", 256, nullptr, uxTaskPriorityGet(nullptr), &ponger);
}

// Must run in the task that called workloads_ping_start: answers go to that task, and another one
// would wait forever.
void workloads_ping(int count) {
    for (int i = 0; i < count; i++) {
        xTaskNotifyGive(ponger);
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    }
}

} // extern "C"
