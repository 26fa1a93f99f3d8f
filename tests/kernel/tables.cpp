// Kernel tests boot without services or start-up hooks.
#include <firmware_applications.h>

const KestrelInternalApplication KESTREL_SERVICES[1] = {};
const size_t KESTREL_SERVICES_COUNT = 0;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
