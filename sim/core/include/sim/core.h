// The simulated CPU and its bus: virtual time, timed events, the memory map, interrupts, the
// execution contexts of firmware threads, and the end of a boot.
//
// Contract:
// - Exactly one firmware flow (thread context or interrupt handler) runs at a time, on the one
//   host thread that called sim::boot_run(). Models run inside that flow: in a bus access, or in
//   a timed event fired from a preemption point. Nothing here is thread-safe and nothing needs to
//   be.
// - Device time only moves forward by modelled costs and by idling (sim::cpu_idle(), used by the
//   kernel's idle task), which jumps to the next event. The modelled costs: each basic block of
//   firmware code (the firmware libraries are compiled with a callback per block), bus accesses,
//   exception entry, the modify step of a register read-modify-write, and consume(); all of them
//   are in sim/core/src/cost_model.h. A long cost meets every event due on the way at its time.
// - Preemption points: between basic blocks of firmware code (at every event's time, and at
//   least every few blocks), every bus access, between the read and the write of a register
//   read-modify-write, consume(), the intrinsics that unmask interrupts, and idle. There, due
//   events fire, and pending enabled interrupts of sufficient priority are taken (their handlers
//   run nested on the current host stack, in interrupt context). With the setting
//   cpu.jitter_seed=N each hardware interrupt is taken a seeded 0 to 63 cycles late.
// - sim::now() seen from firmware code may lag the blocks run since the last preemption point
//   by a few blocks; the next bus access or preemption point catches up.
// - The same inputs give the same run: no wall clock, no host randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// ---- virtual time ----------------------------------------------------------------------------
using Time = uint64_t; // nanoseconds of device time since this boot's power-on
constexpr Time kUs = 1000;
constexpr Time kMs = 1000 * kUs;
constexpr Time kSec = 1000 * kMs;

Time now();
// The CPU is busy for dt (a modelled cost); every event due meanwhile fires at its time and the
// interrupts it raises are taken there (handlers add to the time); a preemption point.
void consume(Time dt);

// Core clock: the cycle counter and the cost of a bus access follow it. Set by the RCC model.
void set_cpu_hz(uint32_t hz);
uint32_t cpu_hz();

// ---- timed events ----------------------------------------------------------------------------
// Events run in "hardware" context (not a firmware flow): they may change model state, raise
// interrupts and schedule events, but never block or call firmware. Same-time events run in the
// order they were scheduled.
using EventId = uint64_t;
EventId at(Time t, std::function<void()> fn);
EventId after(Time dt, std::function<void()> fn);
void cancel(EventId id); // no-op for an event that already ran or was cancelled

// ---- memory map ------------------------------------------------------------------------------
class Device {
  public:
    virtual ~Device() = default;
    // offset from the mapped base; size is 1, 2 or 4 bytes
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Direct host memory behind offset for memory-like devices (flash array, OTP, backup SRAM),
    // or nullptr. Used by vela_mem_ptr().
    virtual uint8_t* memory(uint32_t offset) { return nullptr; }
    // False for an offset whose read changes the device (pops a FIFO, clears a flag) or whose
    // value can change with device time alone, without a write or a timed event (computed from
    // now() when read). Polling loops are fast-forwarded only on offsets where it is true.
    virtual bool read_is_pure(uint32_t offset) const { return true; }
    // The device whose registers show what this one's timed events change: a model mapped as
    // several devices (registers and the memory they program) names its register face, so
    // that a loop polling the registers knows an event of the memory's is to come.
    virtual const Device* event_owner() const { return this; }
};
// Maps [base, base + size) to a device (not owned). Later maps of an overlapping range win.
void map(uint32_t base, uint32_t size, Device* device, const char* name);
// A firmware access to an unmapped address: where the part has nothing (reserved space), the
// precise bus fault the part gives; where the part has a block that no model serves, the boot
// ends with EndReason::Error and a message naming the block. A model's own bus_read/bus_write of
// an unmapped address always ends the boot with EndReason::Error naming the address.

// ---- interrupts ------------------------------------------------------------------------------
// irqn as in the vendor header: >= 0 external lines, < 0 system exceptions (-1 SysTick,
// -2 PendSV, -5 SVCall, -10 UsageFault, -11 BusFault, -12 MemManage, -13 HardFault, -14 NMI).
void irq_pend(int irqn);                 // edge: set pending
void irq_level(int irqn, bool asserted); // level line: pending while asserted
bool irq_enabled(int irqn);
bool in_interrupt();          // a handler is running (IPSR != 0)
uint32_t current_exception(); // IPSR value: 0 in thread mode

// ---- end of a boot ---------------------------------------------------------------------------
enum class EndReason {
    Running,   // not ended
    Until,     // the device log showed the --until text
    TimeLimit, // the device time limit was reached
    Reset,     // the firmware reset the MCU (or a watchdog-like end)
    Halt, // the firmware halted (crash with debugger/Debug flag, breakpoint, WFI with nothing left)
    Idle, // every flow blocked and no event left: nothing can ever happen again
    Error,     // a simulation error (unmapped access, model misuse); message says what
    WallLimit, // no device-time progress for the wall-clock limit (ended by the supervisor)
};
// Ends the current boot at the next opportunity (immediately when called from a firmware flow:
// the call does not return to it).
[[noreturn]] void end_boot(EndReason reason, const std::string& message = {});
void request_end(EndReason reason, const std::string& message = {}); // from events: end after it
EndReason end_reason();
const char* end_reason_name(EndReason reason); // "until", "time limit", "reset", ...

// ---- device log as seen by a person (the log port's output) -----------------------------------
// Models that carry the device log (the USART6 model) append here; --until matches against it,
// the terminal and --log FILE receive it.
void log_output(const char* data, size_t size);
const std::string& log_text();

// ---- persistent state
// ---------------------------------------------------------------------------- A file of the state
// folder mapped into memory (shared: every write is already persistent, as on the device, even if
// the boot then dies). Created complete with `fill` bytes when missing; a file of another size ends
// the boot with an error naming it. Without a state folder it is fresh anonymous memory, filled
// likewise. Valid for the boot.
uint8_t* state_file(const char* name, size_t size, uint8_t fill);
bool has_state_dir();

// Functions run once when the boot ends, whatever the reason (models flush or report).
void on_boot_end(std::function<void()> fn);

} // namespace sim
