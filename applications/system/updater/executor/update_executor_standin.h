/* Stand-in for the update executor service until its screens exist: in the boot mode Update,
 * when the card holds a session file (a package tool's package always brings one, and a
 * successful update deletes it), it creates and starts the update worker; otherwise it only logs
 * why not. Then it idles for ever, as services do. Log tag "UpdExecSvc". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t update_executor_srv(void* context);

#ifdef __cplusplus
}
#endif
