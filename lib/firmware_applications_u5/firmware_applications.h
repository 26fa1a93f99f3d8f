/* The service and start-up hook tables and their start. The product's tables are built in
 * applications/services_table; a test image may define its own. Rows are started in table
 * order from the "Init" thread (priority 4): each service thread at priority 16 runs until it
 * first blocks before the next row starts; all services start before any hook. */
#pragma once

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KestrelInternalApplicationFlagDefault = 0,
    KestrelInternalApplicationFlagInsomniaSafe = 1,
} KestrelInternalApplicationFlag;

/* One service: its thread runs app(NULL) for ever. */
typedef struct {
    VelaThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    KestrelInternalApplicationFlag flags; /* carried, not read at start-up */
} KestrelInternalApplication;

/* One start-up hook: callback runs on its own "Hook thread", which frees itself afterwards. */
typedef struct {
    void (*callback)(void);
    size_t stack_size;
} KestrelInternalOnStartHook;

/* A table with no rows still has one (unused) element: C++ has no zero-length arrays. */
extern const KestrelInternalApplication KESTREL_SERVICES[];
extern const size_t KESTREL_SERVICES_COUNT;
extern const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[];
extern const size_t KESTREL_ON_SYSTEM_START_COUNT;

/* "Starting %d services" (SvcStartup, Info), then every row. */
void run_all_services(void);
/* "Starting service %s" (Debug), a service thread with the row's name, stack and appid. */
void run_service(const KestrelInternalApplication* app);
/* "Running %d startup hooks" (Info), then every row. */
void run_all_startup_hooks(void);
void run_startup_hook(const KestrelInternalOnStartHook* hook);

#ifdef __cplusplus
}
#endif
