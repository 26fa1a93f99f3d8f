// The product's services and start-up hooks, in start order. Every service adds its row here.
#include <firmware_applications.h>

// No service exists yet; the single element only gives the array a size (C++ allows no
// zero-length arrays) and is never started.
const KestrelInternalApplication KESTREL_SERVICES[1] = {};
const size_t KESTREL_SERVICES_COUNT = 0;

const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
