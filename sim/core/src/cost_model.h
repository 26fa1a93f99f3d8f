// What firmware work costs in core cycles, and how often the CPU looks for interrupts while it
// computes. Every figure of device time that involves computation follows from these constants;
// they live here alone so that calibration against an emulated Cortex-M33 changes one file.
//
// Computation is counted in basic blocks: the firmware libraries are compiled with a callback at
// the start of every basic block (-fsanitize-coverage=trace-pc, see cmake/vela.cmake), and the
// build's compiler plugin (sim/core/weights) turns each into a charge of that block's own
// cycles, summed from the block's statements with the weights below. Rationale: the calibration
// compares charged cycles with instructions the emulated M33 executes, so a weight is the
// number of Thumb-2 instructions a statement becomes at -Os (an add is one, a remainder is a
// divide, a multiply and a subtract, a compare and branch two, a call a bl and a move per
// argument); a shift by a constant that an add, a logic operation or a compare takes as its
// second operand is free (eor r2, r3, r2, lsr #8), as is a loop's step of an index that addresses
// a load or store (post-indexed addressing), and an address used by one access alone. One
// constant per block cannot fit: the host compiler shapes the blocks, so a block of
// straight-line arithmetic (the checksum: 12 M33 instructions per host block) and one of a kernel
// path (4.4) cost the same under a per-block constant. The weights are read before the address
// and thread sanitizers add code, and what the sanitizer build alone has (its checks, the heap's
// poisoning calls and the branches on them) costs nothing, so host and host-asan charge within
// a few percent of each other.
//
// Measured against the emulated M33 (bench/cost_calibration.md, tests/calibration: every row
// within 15 % in both presets): the workloads of lib/workloads, counted in instructions by
// qemu-system-arm -M mps2-an505 -icount shift=0 at -Os, and run here with this model:
//   workload                 emulator instructions   host   ratio   host-asan   ratio
//   Fletcher-16 4096 B                      49,200   50,080  1.02     50,092    1.02
//   memcpy 4096 B                            2,350    2,327  0.99      2,327    0.99
//   snprintf x100                          198,700  179,232  0.90    177,036    0.89
//   heap churn 100 + 100                    92,550   91,376  0.99    104,692    1.13
//   memset 4096 B                            1,850    1,815  0.98      1,815    0.98
//   strlen 4095 B                            7,250    7,201  0.99      7,201    0.99
//   strcmp 4095 B                            8,250    8,303  1.01      8,307    1.01
//   1000 64-bit divisions                   65,000   61,101  0.94     61,221    0.94
//   1000 notify round trips                977,100 1,065,897 1.09  1,066,503    1.09
//   table-driven CRC-32 4096 B              32,800   33,308  1.02     33,412    1.02
//   zlib inflate to 4096 B                  97,150  102,320  1.05    107,922    1.11
// With one cost of 6 per block the first five rows were 0.51, 0.00, 0.96, 1.07 and 1.36.
//
// Costs charged elsewhere (bus accesses, exception entry, the modify step of a register
// read-modify-write) are modelled costs of the core, kept here too.
//
// The models' own timings live beside their models; where each figure comes from:
//   flash (sim/models/flash)     page erase 1.5 ms: the datasheet's typical page erase time, as
//                                taken when the model was written (flash.page_erase_us gives
//                                slower parts); quad-word 118 us, burst of 8 quad-words 330 us,
//                                bank erase 10 ms, option-byte programming 15 ms: assumed, the
//                                datasheet's typical figures as recalled when the model was
//                                written, not checked against a copy since (none on this
//                                machine); the burst's 330 us against the 384 us (48 us per
//                                quad-word) of another reference is the open question. Every
//                                device time of the updater's flash passes follows them.
//   SD card (sim/devices/sd_card) programming after a written block or a multi-block write's
//                                stop 250 us, a switch of the MMC's extended CSD 1 ms,
//                                selection 50 us, power-up 20 ms (SD) and 10 ms (MMC): assumed,
//                                figures in the range cards show, short of the limits of the
//                                SD Association's physical layer standard (250 ms for a write's
//                                busy, 1 s for power-up), which no working card comes near.
//   co-processor (sim/devices/coproc) bootloader start 100 ms, answer 2 ms, install 2 s, the
//                                select line's hold 150 ms: assumed, round figures for a
//                                bootloader whose own timing is not documented; each but the
//                                hold is a setting (coproc.boot_ms, reply_ms, install_ms).
//   USART (sim/models/usart)     a frame is its bits at the rate BRR and the kernel clock give
//                                (the reference manual's baud-rate formula): no constant.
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
// remainder. On the emulated M33 a loop turn with one runs 65 instructions, the same turn
// without it 9 (bench/qemu_instruction_counts.md). The host's size_t and long are 64 bits wide
// too where the device's are 32, so their divisions by a variable are charged this as well
// (rare in firmware).
constexpr unsigned kWideDivisionCycles = 51;
constexpr unsigned kSelectCycles = 2;        // compare and conditional move
constexpr unsigned kCompareBranchCycles = 2; // compare and branch
constexpr unsigned kSwitchCycles = 4;        // range check and table branch
constexpr unsigned kCallCycles = 1;          // bl
constexpr unsigned kCallCyclesPerArgument = 1;
constexpr unsigned kCopyCycles = 0; // a structure copy: a load and a store per word
constexpr unsigned kCopyCyclesPerWord = 2;
} // namespace weights

// A call of the C library's memory and string functions from firmware (libc_charge.cpp): the
// host runs them uninstrumented. On the emulated M33 the device library runs, for 4096 B: memcpy
// 2,350 instructions, memset 1,850, strlen 7,200 and strcmp of two equal strings 8,250
// (bench/qemu_instruction_counts.md). So: a call's fixed part, 9 per 16 bytes copied or moved,
// 7 per 16 bytes filled, 2 per byte compared, and 7 per 4 bytes searched for a terminator or a
// character (strlen's 1.75 a byte: it reads a word at a time).
constexpr uint64_t kLibCallCycles = 16;
constexpr uint64_t kLibCopyCyclesPer16Bytes = 9;
constexpr uint64_t kLibFillCyclesPer16Bytes = 7;
constexpr uint64_t kLibScanCyclesPerByte = 2;
constexpr uint64_t kLibSearchCyclesPer4Bytes = 7;

// A load or store of a register: the instruction itself (the block-weight pass leaves the
// register access layer's calls to the bus) and, for a peripheral, the AHB/APB bridge's wait
// states (4, an assumption). The core's own registers (SysTick, NVIC, SCB, MPU) sit on its
// private bus: the instruction alone, as the emulator counts it.
constexpr uint64_t kBusAccessCycles = 5;
constexpr uint64_t kPrivateBusAccessCycles = 1;

// Exception entry: stacking and vector fetch (12 cycles on the Cortex-M33 without FP context).
constexpr uint64_t kExceptionEntryCycles = 12;

// The ALU step between the load and the store of a register read-modify-write.
constexpr uint64_t kModifyCycles = 1;

// At most this many cycles of blocks run between two looks at the CPU's state (due events, end
// requests, pending interrupts): 16 blocks of the former mean of 6. Events are also met exactly:
// the budget until the next event is counted in cycles, so an interrupt lands at the first
// block boundary after its time. With a jitter seed in the host build it may also land inside a
// block, between two of its memory accesses (access_points.cpp).
constexpr uint64_t kCyclesPerCheck = 96;

// With --set cpu.jitter_seed=N, each hardware interrupt is taken between 0 and this many cycles
// late (drawn from the seed): the variation of interrupt latency a real core has from
// multi-cycle instructions and bus wait states, widened a little so that race tests see many
// interleavings. Without the setting the latency is always 0 and runs are repeatable as before.
constexpr uint64_t kJitterMaxCycles = 63;

} // namespace sim::detail
