/* What the two Cortex-M33 ports (device, simulated CPU) share: critical sections, yields, the
 * tick. Private to the ports. */
#pragma once

#include <stdint.h>

namespace kernel::port {
// Programs SysTick at the tick rate and gives PendSV and SysTick the lowest priority, so every
// critical section masks them.
void start_tick();
// The first task starts outside any critical section.
void reset_critical_nesting();
} // namespace kernel::port
