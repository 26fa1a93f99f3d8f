/* System start-up on the "Init" thread: version block, boot mode, services, start-up hooks,
 * "Startup complete". Called once, by init_task, after the full hardware bring-up. */
#pragma once

#include <core/common_defines.h>
#include <firmware_applications.h>
#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

void kestrel_init(void);
/* run_all_services, then run_all_startup_hooks. */
void kestrel_init_services(void);
/* The version block under "Kestrel" at Info, or "No build info for <target>" for a null record. */
void kestrel_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
