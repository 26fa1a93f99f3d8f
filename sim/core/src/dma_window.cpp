// Bus addresses for firmware buffers handed to a peripheral's own DMA (host side of
// vela_mem_dma_address). A buffer in device RAM (the heap) is handed over at its own address.
// Other firmware memory (a local on a thread's host stack) has no device address here, so it
// gets a window of 16 MiB from 0x21000000, one of 14 reused in turn, the low two bits of the
// host pointer kept. A DMA model resolves either kind.
#include <sim/cpu.h>
#include <sim/dma.h>
#include <vela_reg_impl.h>

#include <array>
#include <cstring>

namespace {
constexpr uint32_t kBase = 0x21000000u;
constexpr uint32_t kWindow = 0x01000000u;
std::array<uint8_t*, 14> g_windows{};
unsigned g_next = 0;
} // namespace

extern "C" uint32_t vela_mem_dma_address(const void* buffer) {
    auto p = reinterpret_cast<uintptr_t>(buffer);
    if (p <= 0xFFFFFFFFu && vela_mem_address_of(buffer) == p)
        return static_cast<uint32_t>(p);
    unsigned slot = g_next++ % g_windows.size();
    g_windows[slot] = reinterpret_cast<uint8_t*>(p & ~uintptr_t(3));
    return kBase + slot * kWindow + uint32_t(p & 3u);
}

namespace sim {
uint8_t* dma_host_memory(uint32_t address, size_t len) {
    if (address < kBase || address >= kBase + g_windows.size() * kWindow) {
        uint32_t first = 0, last = 0;
        Device* d = bus_device(address, &first);
        if (!d || len == 0 || bus_device(address + uint32_t(len - 1), &last) != d)
            return nullptr;
        uint8_t* p = d->memory(first);
        // memory-like and contiguous over the whole transfer
        return p && d->memory(last) == p + (last - first) ? p : nullptr;
    }
    unsigned slot = (address - kBase) / kWindow;
    uint32_t off = (address - kBase) % kWindow;
    if (slot >= g_windows.size() || !g_windows[slot] || off + len > kWindow)
        return nullptr;
    return g_windows[slot] + off;
}

namespace {
bool in_window(uint32_t address) {
    return address >= kBase && address < kBase + g_windows.size() * kWindow;
}
} // namespace

bool dma_read(uint32_t address, unsigned size, uint32_t* value) {
    if (in_window(address)) {
        const uint8_t* p = dma_host_memory(address, size);
        if (!p)
            return false;
        *value = 0;
        std::memcpy(value, p, size); // little-endian, as the bus
        return true;
    }
    if (!bus_device(address, nullptr) || !bus_device(address + size - 1, nullptr))
        return false;
    *value = bus_read(address, size);
    return true;
}

bool dma_write(uint32_t address, uint32_t value, unsigned size) {
    if (in_window(address)) {
        uint8_t* p = dma_host_memory(address, size);
        if (!p)
            return false;
        std::memcpy(p, &value, size);
        return true;
    }
    if (!bus_device(address, nullptr) || !bus_device(address + size - 1, nullptr))
        return false;
    bus_write(address, value, size);
    return true;
}
} // namespace sim
