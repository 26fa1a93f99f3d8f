// Bus addresses for firmware buffers handed to a peripheral's own DMA (host side of
// vela_mem_dma_address). Firmware RAM is host memory here, so each buffer gets a window of the
// SRAM range: 16 windows of 16 MiB from 0x21000000, reused in turn, the low two bits of the host
// pointer kept. A DMA model resolves an address inside the window it was handed.
#include "models/sdmmc/sdmmc_model.h"

#include <vela_reg_impl.h>

#include <array>

namespace {
constexpr uint32_t kBase = 0x21000000u;
constexpr uint32_t kWindow = 0x01000000u;
std::array<uint8_t*, 14> g_windows{};
unsigned g_next = 0;
} // namespace

extern "C" uint32_t vela_mem_dma_address(const void* buffer) {
    auto p = reinterpret_cast<uintptr_t>(buffer);
    unsigned slot = g_next++ % g_windows.size();
    g_windows[slot] = reinterpret_cast<uint8_t*>(p & ~uintptr_t(3));
    return kBase + slot * kWindow + uint32_t(p & 3u);
}

namespace sim {
uint8_t* dma_host_memory(uint32_t address, size_t len) {
    if (address < kBase)
        return nullptr;
    unsigned slot = (address - kBase) / kWindow;
    uint32_t off = (address - kBase) % kWindow;
    if (slot >= g_windows.size() || !g_windows[slot] || off + len > kWindow)
        return nullptr;
    return g_windows[slot] + off;
}
} // namespace sim
