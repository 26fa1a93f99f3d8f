// Computation that watches the kernel's tick count (a RAM variable the SysTick handler moves).
#include "workload.h"

#include <FreeRTOS.h>
#include <task.h>

extern "C" uint32_t workload_spin_until_tick(uint32_t until) {
    uint32_t polls = 0;
    while (xTaskGetTickCount() < until)
        ++polls;
    return polls;
}
