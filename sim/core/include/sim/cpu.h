// Control face of the simulated CPU core for tests and models: what the Cortex-M33 system
// registers hold, without going through the firmware's bus (no cost, no preemption point).
// Host code only; valid during and after a boot.
#pragma once

#include <sim/core.h>

#include <cstdint>

namespace sim {

// The idle step of the kernel's idle task (same as sim_cpu_idle()).
void cpu_idle();

// ---- interrupt state ------------------------------------------------------------------------
bool irq_pending(int irqn);
bool irq_active(int irqn);      // active in the running flow
uint8_t irq_priority(int irqn); // the 8-bit priority field
uint32_t cpu_primask();
uint32_t cpu_basepri();
uint64_t cpu_handlers_taken(); // exception entries since power-on
// Iterations of polling loops that device time jumped over (setting cpu.poll_skip, default 1).
uint64_t cpu_polls_skipped();

// ---- processor faults -----------------------------------------------------------------------
// Raises a synchronous fault as the processor would on the current instruction: sets the
// fault status bits (CFSR) and, when valid, the fault address; takes the configurable fault
// when it is enabled (SHCSR) and may preempt, otherwise escalates to HardFault (HFSR FORCED).
// irqn: -12 MemManage, -11 BusFault, -10 UsageFault, -13 HardFault.
void cpu_fault(int irqn, uint32_t cfsr_bits, uint32_t address);

// ---- memory protection unit -----------------------------------------------------------------
struct MpuRegion {
    uint32_t rbar = 0;
    uint32_t rlar = 0;
    bool enabled() const { return rlar & 1u; }
    uint32_t base() const { return rbar & ~31u; }
    uint32_t limit() const { return rlar | 31u; } // last byte
    unsigned ap() const { return (rbar >> 1) & 3u; }
    bool xn() const { return rbar & 1u; }
    unsigned attr_index() const { return (rlar >> 1) & 7u; }
};
constexpr unsigned kMpuRegions = 8;
MpuRegion mpu_region(unsigned n);
uint32_t mpu_ctrl();
uint32_t mpu_mair(unsigned n); // 0 or 1

// ---- other core registers -------------------------------------------------------------------
uint32_t scb_vtor();
uint32_t dbgmcu_cr();
uint32_t icache_cr();

// ---- bus without cost, for models that move data (DMA) -----------------------------------------
uint32_t bus_read(uint32_t address, unsigned size);
void bus_write(uint32_t address, uint32_t value, unsigned size);
// The device mapped at address (nullptr when none) and the address's offset within it.
Device* bus_device(uint32_t address, uint32_t* offset);

} // namespace sim
