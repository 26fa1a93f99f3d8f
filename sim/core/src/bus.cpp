// The memory map: device address ranges routed to models, and the firmware's register access.
#include "internal.h"

#include <vela_reg_impl.h>

#include <cstdio>
#include <utility>
#include <vector>

// Routes 32-bit device addresses to the models mapped there and charges firmware for its accesses.
// The register and memory calls at the end pass through read_access or write_access, which consume
// cycles, ask the MPU, look the address up and hand the device an offset from its base. bus_read
// and bus_write share that lookup but charge nothing, skip the MPU and end the boot on an unmapped
// address. Lookups keep pointers into g_map in a two-entry cache, so whatever changes the map must
// also reset the cache.
extern "C" const char __ehdr_start[] __attribute__((weak)); // the executable's first byte (linker)

namespace sim {
namespace detail {
namespace {

struct Mapping {
    uint32_t base;
    uint32_t size;
    Device* device;
    std::string name;
    // Unsigned wrap-around lets one comparison test both ends. With base 0x40000000 and size
    // 0x400, 0x400003FF gives 0x3FF and matches, while 0x3FFFFFFF gives 0xFFFFFFFF and does not. A
    // size of 0 matches nothing.
    bool contains(uint32_t a) const { return a - base < size; }
};
std::vector<Mapping> g_map;
// The two mappings used last, most recent first: firmware often alternates between two devices
// (a register block and the memory it programs), and a lookup that misses scans the whole map.
const Mapping* g_last[2] = {nullptr, nullptr};

const Mapping* find(uint32_t address) {
    // a later overlapping map would have reset the cache
    if (g_last[0] && g_last[0]->contains(address)) {
        return g_last[0];
    }
    if (g_last[1] && g_last[1]->contains(address)) {
        std::swap(g_last[0], g_last[1]);
        return g_last[0];
    }
    // Newest first, so where ranges overlap the mapping added last wins.
    for (auto it = g_map.rbegin(); it != g_map.rend(); ++it) {
        if (it->contains(address)) {
            g_last[1] = g_last[0];
            g_last[0] = &*it;
            return g_last[0];
        }
    }
    return nullptr;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

[[noreturn]] void unmapped(uint32_t address, unsigned size, bool write) {
    end_boot(
        EndReason::Error,
        std::string("bus fault: ") + (write ? "write to" : "read from") + " unmapped address " +
            hex(address) + " (" + std::to_string(size) + " bytes)");
}

} // namespace

RunningModel g_running;

void clear_map() {
    g_map.clear();
    // The cached pointers would dangle once the vector's elements are gone.
    g_last[0] = g_last[1] = nullptr;
    g_running = {};
}

} // namespace detail

using namespace detail;

// Keeps the device pointer without owning it. Growing the vector may move its elements, and the
// new range may cover a cached one, so both cache entries are dropped.
void map(uint32_t base, uint32_t size, Device* device, const char* name) {
    g_map.push_back(Mapping{base, size, device, name ? name : ""});
    g_last[0] = g_last[1] = nullptr;
}

// Returns null for an unmapped address and then leaves *offset untouched; offset itself may be
// null.
Device* bus_device(uint32_t address, uint32_t* offset) {
    const Mapping* m = find(address);
    if (!m)
        return nullptr;
    if (offset)
        *offset = address - m->base;
    return m->device;
}

uint32_t bus_read(uint32_t address, unsigned size) {
    const Mapping* m = find(address);
    if (!m)
        unmapped(address, size, false);
    const ModelScope scope(m->name.c_str(), g_running.device);
    return m->device->read(address - m->base, size);
}

void bus_write(uint32_t address, uint32_t value, unsigned size) {
    const Mapping* m = find(address);
    if (!m)
        unmapped(address, size, true);
    const ModelScope scope(m->name.c_str(), g_running.device);
    m->device->write(address - m->base, value, size);
}

} // namespace sim

using namespace sim;
using namespace sim::detail;

namespace {

// Host pointers are wider than device addresses, so a value above 32 bits ends the boot instead of
// being truncated onto some unrelated device.
uint32_t checked_address(uintptr_t address) {
    if (address > 0xFFFFFFFFu) {
        end_boot(EndReason::Error, "register access through a host pointer (not a device address)");
    }
    return static_cast<uint32_t>(address);
}

// The core's own registers (SysTick, NVIC, SCB, MPU) sit on its private peripheral bus: no
// bridge, no wait states beyond the load or store itself (cost_model.h).
uint64_t access_cycles(uint32_t a) {
    constexpr uint32_t kPrivateBusStart = 0xE0000000u;
    constexpr uint32_t kPrivateBusEnd = 0xE00FFFFFu;
    return a >= kPrivateBusStart && a <= kPrivateBusEnd ? kPrivateBusAccessCycles
                                                        : kBusAccessCycles;
}

uint32_t read_access(uint32_t a, unsigned size) {
    // the read sees the device after the access's cost (and what it let happen)
    consume_cycles(access_cycles(a));
    // A refused read has already paid its cycles; it yields 0 and the device never sees it.
    if (mpu_fault(a, false))
        return 0;
    const Mapping* m = find(a);
    if (!m) {
        unmodelled_access(a, size, false);
        return 0;
    }
    if (g_deferred && g_deferred->watches(a, false))
        g_deferred->catch_up(now());
    uint32_t value;
    {
        // The inner block closes this scope before poll_after_read runs.
        const ModelScope scope(m->name.c_str(), m->device);
        value = m->device->read(a - m->base, size);
    }
    poll_after_read(a, a - m->base, size, value, m->device);
    return value;
}

void write_access(uint32_t a, uint32_t value, unsigned size) {
    poll_forget();
    if (g_blocks.count)
        consume_cycles(0); // the write lands after the work before it
    if (!mpu_fault(a, true)) {
        const Mapping* m = find(a);
        if (!m) {
            unmodelled_access(a, size, true);
        } else {
            if (g_deferred && g_deferred->watches(a, true))
                g_deferred->catch_up(now());
            const ModelScope scope(m->name.c_str(), m->device);
            m->device->write(a - m->base, value, size);
        }
    }
    // Charged after the store, the reverse of a read, so whatever happens during these cycles sees
    // the new value. Refused and unmapped writes that return here pay as well.
    consume_cycles(access_cycles(a));
}

} // namespace

extern "C" {

uint32_t vela_reg_read(uintptr_t address, unsigned size) {
    return read_access(checked_address(address), size);
}

void vela_reg_write(uintptr_t address, uint32_t value, unsigned size) {
    write_access(checked_address(address), value, size);
}

uint32_t vela_mem_read32(uint32_t address) {
    return read_access(address, 4);
}
uint16_t vela_mem_read16(uint32_t address) {
    return static_cast<uint16_t>(read_access(address, 2));
}
uint8_t vela_mem_read8(uint32_t address) {
    return static_cast<uint8_t>(read_access(address, 1));
}
void vela_mem_write32(uint32_t address, uint32_t value) {
    write_access(address, value, 4);
}

// Between a peripheral's read and write this makes a modify cost 5 + 1 + 5 = 11 cycles.
void vela_reg_modify_step(void) {
    consume_cycles(kModifyCycles);
}

// Accesses through the returned pointer bypass cycle charging, the MPU and the device's read and
// write.
void* vela_mem_ptr(uint32_t address) {
    const Mapping* m = find(address);
    uint8_t* p = m ? m->device->memory(address - m->base) : nullptr;
    if (!p) {
        end_boot(
            EndReason::Error,
            "no memory behind address " + hex(address) +
                (m ? " (" + m->name + " is registers only)" : " (unmapped)"));
    }
    return p;
}

// The distance from the executable's start stays the same wherever the host loads the image.
uint32_t vela_mem_image_address(const void* object) {
    return static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(object) - reinterpret_cast<uintptr_t>(__ehdr_start));
}

// Inverse of vela_mem_ptr: a pointer 0x10 bytes into memory mapped at 0x20000000 gives 0x20000010,
// and one that no mapping holds gives 0.
uint32_t vela_mem_address_of(const void* ptr) {
    const uint8_t* p = static_cast<const uint8_t*>(ptr);
    for (auto it = g_map.rbegin(); it != g_map.rend(); ++it) {
        uint8_t* base = it->device->memory(0);
        if (!base || p < base || p >= base + it->size)
            continue;
        uint32_t off = static_cast<uint32_t>(p - base);
        // Asking the device again confirms that this offset really leads back to the pointer.
        if (it->device->memory(off) == p)
            return it->base + off;
    }
    return 0;
}

} // extern "C"
