// Pure computation: only RAM, no bus access, no kernel call.
#include "workload.h"

extern "C" uint32_t workload_spin_on_flag(volatile const uint32_t* flag) {
    uint32_t polls = 0;
    while (*flag == 0)
        ++polls;
    return polls;
}

extern "C" void workload_spin_forever(void) {
    volatile uint32_t x = 1;
    for (;;)
        x = x * 1664525u + 1013904223u;
}

extern "C" uint32_t workload_checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += data[i];
    return sum;
}
