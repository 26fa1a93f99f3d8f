// Firmware side of the race tests (instrumented as firmware code is).
#include "ram_rmw.h"

extern "C" void race_ram_increment(volatile uint32_t* word, uint32_t times) {
    for (uint32_t i = 0; i < times; ++i)
        *word = *word + 1;
}
