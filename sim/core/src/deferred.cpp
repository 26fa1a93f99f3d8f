// Deferred model work (sim/deferred.h): the hooks that let a deferred model catch up.
#include "internal.h"

extern "C" {
// The access points' watched range and its hit (the weak stand-ins are in access_points.cpp).
uintptr_t vela_watch_begin = 0;
uintptr_t vela_watch_size = 0;
void vela_watch_hit(void) {
    if (sim::detail::g_deferred && sim::detail::in_firmware_flow() && !sim::detail::in_event())
        sim::detail::g_deferred->catch_up(sim::firmware_now());
}
}

namespace sim {
namespace detail {
Deferred* g_deferred = nullptr;
} // namespace detail

void deferred_set(Deferred* model) {
    detail::g_deferred = model;
    if (!model)
        deferred_watch_memory(nullptr, 0);
}

void deferred_catch_up() {
    if (detail::g_deferred)
        detail::g_deferred->catch_up(firmware_now());
}

void deferred_watch_memory(const void* begin, size_t len) {
    vela_watch_begin = len ? reinterpret_cast<uintptr_t>(begin) : 0;
    vela_watch_size = len;
}

} // namespace sim
