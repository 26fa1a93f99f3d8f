/* Record registry: named handles that services publish once and any thread obtains by name,
 * waiting until the name is published.
 * Any thread may create, open and close; never an interrupt (the registry mutex and the flag wait
 * crash there). Names are copied, so callers may pass temporary buffers.
 * Crashes: a null name or data, use before vela_record_init, a second create of a name, a close of
 * a name never used, more closes than opens, a holder or waiter count past 65535. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Once, before the scheduler starts (vela_init). */
void vela_record_init(void);
/* Publishes data under name; releases every open waiting for it. */
void vela_record_create(const char* name, void* data);
/* vela_record_open_ex(name, VelaWaitForever). */
void* vela_record_open(const char* name);
/* The published data, or null when the name was not published within timeout ticks. */
void* vela_record_open_ex(const char* name, uint32_t timeout);
/* Gives back one open. */
void vela_record_close(const char* name);

#ifdef __cplusplus
}
#endif
