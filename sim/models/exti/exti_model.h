// Extended interrupt and event controller model.
//
// Firmware face: the EXTI register block. Lines 0 to 15 follow the GPIO pin of their number on
// the port that EXTICR selects: a rising level sets RPR1 when RTSR1 enables the line, a falling
// level sets FPR1 when FTSR1 does; SWIER1 sets RPR1. Writing 1 to RPR1/FPR1 clears. The
// interrupt line EXTIn (IRQ 11 + n) is asserted while the line is pending and unmasked (IMR1).
// Control face: pending state and counts of edges latched per line.
#pragma once

#include <sim/core.h>

#include <cstdint>

namespace sim::exti {

uint32_t reg(uint32_t offset);   // register view (offsets as in EXTI_TypeDef)
bool pending(unsigned line);     // rising or falling pending
unsigned latched(unsigned line); // edges latched on the line since power-on

} // namespace sim::exti
