/* Stand-in for the update executor service until its screens exist. In the boot mode Update it
 * starts the update worker at start-up when the card offers a package (the pointer file or the
 * session file is there; an absent session file selects everything, and a successful update
 * deletes both); with neither it logs that there is nothing to install, and a card that cannot
 * be read is logged as the card error it is, with the worker not started. The text of every
 * Error report goes to the log, since there is no failure screen yet. Then it idles for ever, as
 * services do. Log tag "UpdExecSvc". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t update_executor_srv(void* context);

#ifdef __cplusplus
}
#endif
