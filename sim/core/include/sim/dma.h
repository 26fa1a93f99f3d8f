// Bus addresses of memory for the models that move data on their own (the SDMMC's internal DMA,
// the GPDMA): firmware buffers are handed over with vela_mem_dma_address (sim/core/src/
// dma_window.cpp); a model turns an address back into host memory, or moves one beat through the
// bus as a DMA master does.
//
// Contract: host code of the simulated device (models, in their register accesses or events).
// Nothing here costs device time; an address nothing answers at is reported (null, false), never
// a simulation error, so that the model can raise the peripheral's own transfer error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Host pointer behind an address from vela_mem_dma_address, valid for len bytes (null if none):
// device RAM and other memory-like devices, or a buffer's DMA window.
uint8_t* dma_host_memory(uint32_t address, size_t len);

// One beat of `size` bytes (1, 2 or 4) at a bus address: a DMA window, or any mapped device
// through its own read and write (so a register or the flash answers as it would to the core).
// False when nothing is there.
bool dma_read(uint32_t address, unsigned size, uint32_t* value);
bool dma_write(uint32_t address, uint32_t value, unsigned size);

} // namespace sim
