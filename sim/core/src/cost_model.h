// What firmware work costs in core cycles, and how often the CPU looks for interrupts while it
// computes. Every figure of device time that involves computation follows from these constants;
// they live here alone so that calibration against an emulated Cortex-M33 changes one file.
//
// Computation is counted in basic blocks: the firmware libraries are compiled with a callback at
// the start of every basic block (-fsanitize-coverage=trace-pc, see cmake/vela.cmake), and each
// block costs kCyclesPerBlock. Rationale: compiled Thumb-2 code of this kind averages 4 to 5
// instructions per basic block (a block ends at every branch, call and loop back-edge), and the
// Cortex-M33 runs it at roughly 1.2 to 1.4 cycles per instruction from zero-wait-state memory
// with the instruction cache on (taken branches and loads cost extra cycles). 5 x 1.2 = 6.
// The host compiler shapes the blocks, not the device's: a block boundary sits where the x86-64
// code has one, which is close for control-heavy code and coarse for straight-line arithmetic.
//
// Measured against the emulated M33 (bench/cost_calibration.md, tests/calibration): the
// workloads of lib/workloads, counted in instructions by qemu-system-arm -M mps2-an505 -icount
// shift=0 at -Os, and run here with this model (host preset):
//   workload                 emulator instructions   charged cycles   ratio
//   Fletcher-16 4096 B                      49,150           25,146    0.51
//   memcpy 4096 B                            2,350                0    0.00
//   snprintf x100                          198,500          191,040    0.96
//   heap churn 100 + 100                    97,450          104,454    1.07
//   1000 notify round trips                977,100        1,333,196    1.36
// No one cost per block fits all: the checksum needs at least 8.2 cycles per host block, the
// round trips at most 5.7. The C library's memory functions run uninstrumented on the host.
//
// Costs charged elsewhere (bus accesses, exception entry, the modify step of a register
// read-modify-write) are modelled costs of the core, kept here too.
#pragma once

#include <cstdint>

namespace sim::detail {

// What the build's block-weight pass (sim/core/weights) charges per statement of a block, in
// cycles: an estimate of the Thumb-2 instructions the statement becomes.
namespace weights {
constexpr unsigned kBlockCycles = 1;  // every block: its branch or the moves at its end
constexpr unsigned kEntryCycles = 1;  // a function's first block: push
constexpr unsigned kReturnCycles = 1; // pop or bx
constexpr unsigned kLoadCycles = 1;
constexpr unsigned kStoreCycles = 1;
constexpr unsigned kAluCycles = 1; // add, shift, logic, multiply
constexpr unsigned kDivCycles = 1; // udiv/sdiv
constexpr unsigned kModCycles = 3; // udiv, multiply back, subtract
// A division and remainder of 64 bits by a variable: one call of the library's divide with
// remainder, 52 instructions on the emulated M33 (a loop turn with one runs 63, without 9, and
// the turn adds the two 64-bit results). The host's size_t and long are 64 bits wide too where
// the device's are 32, so their divisions by a variable are charged this as well (rare in
// firmware).
constexpr unsigned kWideDivisionCycles = 51;
constexpr unsigned kSelectCycles = 2;        // compare and conditional move
constexpr unsigned kCompareBranchCycles = 2; // compare and branch
constexpr unsigned kSwitchCycles = 4;        // range check and table branch
constexpr unsigned kCallCycles = 1;          // bl
constexpr unsigned kCallCyclesPerArgument = 1;
constexpr unsigned kCopyCycles = 0; // a structure copy: a load and a store per word
constexpr unsigned kCopyCyclesPerWord = 2;
} // namespace weights

// One basic block of firmware code without a weight (the mean of the weighted ones).
constexpr uint64_t kCyclesPerBlock = 6;

// A call of the C library's memory and string functions from firmware (libc_charge.cpp): the
// host runs them uninstrumented. On the emulated M33 the device library runs, for 4096 B: memcpy
// 2,350 instructions, memset 1,850, strlen 7,200 and strcmp of two equal strings 8,250
// (bench/qemu_instruction_counts.md). So: a call's fixed part, 9 per 16 bytes copied or moved,
// 7 per 16 bytes filled, and 2 per byte compared or searched.
constexpr uint64_t kLibCallCycles = 16;
constexpr uint64_t kLibCopyCyclesPer16Bytes = 9;
constexpr uint64_t kLibFillCyclesPer16Bytes = 7;
constexpr uint64_t kLibScanCyclesPerByte = 2;

// A load or store that reaches a peripheral through the bus (AHB/APB bridge wait states).
constexpr uint64_t kBusAccessCycles = 4;

// Exception entry: stacking and vector fetch (12 cycles on the Cortex-M33 without FP context).
constexpr uint64_t kExceptionEntryCycles = 12;

// The ALU step between the load and the store of a register read-modify-write.
constexpr uint64_t kModifyCycles = 1;

// At most this many blocks run between two looks at the CPU's state (due events, end requests,
// pending interrupts). Events are also met exactly: the budget until the next event is counted
// in blocks, so an interrupt lands at the first block boundary after its time. With a jitter
// seed in the host build it may also land inside a block, between two of its memory accesses
// (access_points.cpp).
constexpr uint64_t kBlocksPerCheck = 16;

// With --set cpu.jitter_seed=N, each hardware interrupt is taken between 0 and this many cycles
// late (drawn from the seed): the variation of interrupt latency a real core has from
// multi-cycle instructions and bus wait states, widened a little so that race tests see many
// interleavings. Without the setting the latency is always 0 and runs are repeatable as before.
constexpr uint64_t kJitterMaxCycles = 63;

} // namespace sim::detail
