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

// ---- host faults ------------------------------------------------------------------------------
// What a host fault handler (sim/faults) needs to know to tell the firmware's faults from the
// simulator's. The model whose register access is running (its mapping's name), or nullptr.
const char* running_model();
// A timed event (hardware context) is running.
bool in_timed_event();
// The running flow is a firmware flow (a thread or a handler), not the simulator's own set-up.
bool in_firmware_code();
// A firmware data access at a device address that the host could not serve (a plain pointer to
// where the host has no memory): the MPU, then the part's address map decide, as for a bus access
// (MemManage, a precise bus fault, or a simulation error). Returns only if a handler returned.
void cpu_stray_access(uint32_t address, bool write);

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
// One access as the MPU judges it.
struct MpuAccess {
    bool write = false;
    bool privileged = true;         // handler mode, or thread mode with CONTROL.nPRIV clear
    bool execute = false;           // an instruction fetch
    bool negative_priority = false; // running HardFault or NMI
};
// Whether the MPU as programmed now lets the access through (the Armv8-M rules: regions, AP, XN,
// PRIVDEFENA, HFNMIENA, the private peripheral bus). Data accesses of the firmware that it refuses
// raise MemManage (DACCVIOL, MMARVALID).
bool mpu_allows(uint32_t address, const MpuAccess& access);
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
