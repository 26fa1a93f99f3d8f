/* The firmware's runtime entry points for host programs that link firmware libraries without the
 * simulated device: tools (card images, packages) and fuzz targets. Allocation goes to the host
 * heap with the core heap's rules (new blocks zero-filled; malloc(0) and exhaustion crash), a crash
 * prints its message on stderr and aborts, and log lines go to stderr when
 * vela_host_runtime_set_log(true) was called (silent by default, so fuzzing stays fast).
 * Never link it together with the core runtime: both define these symbols. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void vela_host_runtime_set_log(bool enabled);

#ifdef __cplusplus
}
#endif
