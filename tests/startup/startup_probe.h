// What the test tables' services and hook saw, for the start-up tests (host side).
#pragma once

#include <core/thread.h>

#include <cstddef>
#include <string>

struct SeenThread {
    bool ran = false;
    std::string name, appid;
    int priority = -1;
    size_t free_heap = 0;
};

struct StartupProbe {
    SeenThread alpha, beta, hook;
};

extern StartupProbe startup_probe;

// Blocks the calling service for ever (services never return).
[[noreturn]] void block_forever();
// Fills seen from the calling thread.
void see_current(SeenThread& seen);
