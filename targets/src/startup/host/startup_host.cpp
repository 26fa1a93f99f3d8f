// Reset handler of the simulated device. The simulated CPU calls it at power-on on the reset
// flow's own context; RAM is already initialised by the host loader, so what is left is to
// hand the vector table to the CPU and run main().
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Simulated CPU (host start-up only).
void sim_cpu_set_vector_table(void (*const* table)(void), size_t entries);
int sim_boot_run_entry(void);

// Vector table of the firmware: initial stack, reset, 14 system exceptions, 132 lines.
extern void (*const g_pfnVectors[])(void);

int main(void);
void Reset_Handler(void);
}

namespace {
constexpr size_t kVectorCount = 16 + 132;
}

extern "C" void Reset_Handler(void) {
    sim_cpu_set_vector_table(g_pfnVectors, kVectorCount);
    if (sim_boot_run_entry())
        return;
    main();
}
