// Private state shared by the parts of the simulated CPU core.
#pragma once

#include "cost_model.h"

#include <sim/boot.h>
#include <sim/context.h>
#include <sim/core.h>
#include <sim/cpu.h>
#include <sim/deferred.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::detail {

// Exception numbers (IPSR values) of the Cortex-M33.
constexpr int kExcNmi = 2;
constexpr int kExcHardFault = 3;
constexpr int kExcMemManage = 4;
constexpr int kExcBusFault = 5;
constexpr int kExcUsageFault = 6;
constexpr int kExcSecureFault = 7;
constexpr int kExcSvc = 11;
constexpr int kExcDebugMon = 12;
constexpr int kExcPendSv = 14;
constexpr int kExcSysTick = 15;
constexpr int kExternalLines = 132; // up to HSPI1
constexpr int kExceptions = 16 + kExternalLines;

struct ExceptionLine {
    bool pending = false;   // set by an edge, cleared when taken
    bool asserted = false;  // level input
    bool enabled = false;   // external lines (ISER); system exceptions see exc_enabled()
    uint8_t priority = 0;   // 8-bit field, top nibble implemented
    bool candidate = false; // counted in Cpu::pending_count
};

struct Cpu {
    std::array<ExceptionLine, kExceptions> exc{};
    unsigned pending_count = 0; // pending (or asserted) and enabled lines (fast path)
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint32_t control = 0;
    bool event_register = false;
    uint32_t prigroup = 0;
    uint32_t shcsr = 0; // enable bits only; active bits are computed
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0;
    uint32_t vtor = 0;
    void (*const* vectors)(void) = nullptr;
    size_t vector_count = 0;
    uint64_t handlers_taken = 0;
    unsigned masked_wfi_spins = 0;
};
Cpu& cpu();

struct Context {
    void* sp = nullptr;         // saved host stack pointer while switched out
    uint8_t* mapping = nullptr; // mmap'd area incl. guard page
    size_t mapping_size = 0;
    uint8_t* stack_lo = nullptr; // usable stack [stack_lo, stack_lo + stack_size)
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    std::string name;
    std::vector<int> active; // active exceptions of this flow, innermost last
    bool host = false;       // the caller of boot_run (not a firmware flow)
    // AddressSanitizer fiber bookkeeping
    void* asan_fake_stack = nullptr;
    const void* asan_bottom = nullptr;
    size_t asan_size = 0;
};

Context* current_context();
Context* host_context();
extern Context* g_current; // the flow that runs now (context.cpp)
// Asked on every register access: inline.
inline bool in_firmware_flow() {
    return !g_current->host;
}
// Switches to `to` (no checks); the current flow resumes when switched back.
void raw_switch(Context* to, bool leaving_for_good);

// Device time for a watchdog outside the firmware flow (vela-sim's wall limit): the time path
// stores it on every advance. Points at BootOptions::progress or at a slot of this process.
extern BootProgress* g_progress;
inline void note_progress(Time t) {
    g_progress->device_time.store(t, std::memory_order_relaxed);
}
struct ProgressNote { // notes the device time when the scope is left
    ~ProgressNote() { note_progress(now()); }
};

// Time and cycle clock
uint64_t cycles_now();
Time time_for_cycle(uint64_t cycle);
// The CPU is busy for n cycles (plus the blocks counted so far): due events fire at their times
// on the way and the interrupts they raise are taken there; a preemption point at the end.
void consume_cycles(uint64_t n);
void advance_to(Time t); // fires due events; may end the boot (time limit, requests)
bool has_events();
Time next_event_time();
void preemption_point(); // end requests, then interrupt delivery
// Sets up the clock of a new boot; a non-empty result is a set-up error.
std::string reset_time(double time_limit_s);
extern bool g_in_timed_event; // a timed event's function runs (time.cpp)
inline bool in_event() {
    return g_in_timed_event;
}

// Cycles of firmware basic blocks run since time last caught up with them. The block callback
// adds its block's cycles and calls blocks_budget_spent() once count reaches limit.
struct BlockBudget {
    uint64_t count = 0;
    uint64_t limit = kCyclesPerCheck;
};
extern BlockBudget g_blocks;
void blocks_budget_spent(uint32_t block_cycles);
void budget_recheck(); // the next block looks at the CPU's state again (an event was added)
// When interrupts held back by the seeded latency are released (0: none held).
Time interrupt_hold_end();

// Exceptions
void deliver();
bool wake_pending(bool honour_primask);
int exec_priority(bool honour_primask);
bool exc_enabled(int exc);
void exc_set_pending(int exc, bool pending);
void exc_set_enabled(int exc, bool enabled);
void shcsr_write(uint32_t value);
// A priority field was written or another flow runs: delivery looks at the lines again.
void delivery_inputs_changed();
void take_fault(int exc, uint32_t cfsr_bits, uint32_t address);
constexpr uint32_t kDaccviol = 1u << 1, kMmarvalid = 1u << 7;   // MMFSR
constexpr uint32_t kPreciserr = 1u << 9, kBfarvalid = 1u << 15; // BFSR
bool mpu_verdict(uint32_t address, const MpuAccess& access);
// A firmware data access the MPU refuses: raises MemManage and returns true (the access then does
// nothing, should the handler return). Else false.
bool mpu_fault(uint32_t address, bool write);
// A firmware access where the bus has no model: a precise bus fault where the part has nothing
// (returns when the handler does), a simulation error naming the block where it has something.
void unmodelled_access(uint32_t address, unsigned size, bool write);

// What runs now on behalf of a model: the mapping's name of the register access (host fault
// reports name it), and the device whose access or timed event it is (events scheduled meanwhile
// belong to it: poll_skip.cpp). One scope sets both and gives the outer ones back.
struct RunningModel {
    const char* name = nullptr;
    const Device* device = nullptr;
};
extern RunningModel g_running;
struct ModelScope {
    RunningModel saved;
    ModelScope(const char* name, const Device* device) : saved(g_running) {
        g_running = {name, device};
    }
    ~ModelScope() { g_running = saved; }
    ModelScope(const ModelScope&) = delete;
    ModelScope& operator=(const ModelScope&) = delete;
};
// The deferred model (deferred.cpp), asked before firmware bus accesses; null: none.
extern Deferred* g_deferred;
void cpu_reset_state();
void reset_models();
void install_core_models(const BootOptions& options);
void install_ram(); // device RAM at its device addresses (ram.cpp)
void systick_clock_changed();
void dwt_clock_changed();

// Fast-forward of polling loops (poll_skip.cpp): the firmware's register reads report here,
// every other firmware bus access forgets the loop. It also keeps which device each pending
// event belongs to (the running ModelScope's device when it was scheduled): events report when
// they are scheduled, begin (giving their owner, for the scope the event runs in) or are
// cancelled.
void poll_skip_install();
// The DWT's cycle counter: a polling loop may read it beside its register (a deadline).
bool is_cycle_counter(const Device* device, uint32_t offset);
void poll_after_read(
    uint32_t address, uint32_t offset, unsigned size, uint32_t value, const Device* device);
void poll_forget();
void poll_event_scheduled(EventId id);
const Device* poll_event_begin(EventId id); // the event is no longer pending; returns its owner
void poll_event_cancelled(EventId id);

// Tickless idle (tickless.cpp): a sleep in thread mode begins and ends; SysTick asks whether a
// wrap is absorbed instead of pending its interrupt.
void tickless_install();
void tickless_begin();
bool tickless_wrap();
void tickless_end();

// Boot end
struct EndState {
    EndReason reason = EndReason::Running;
    std::string message;
    EndReason requested = EndReason::Running;
    std::string requested_message;
};
EndState& end_state();
[[noreturn]] void finish_requested();
void state_close_all();
void log_reset(const BootOptions& options);
void run_end_hooks();
// The trace file of the boot (trace.cpp): an empty path turns it off; false when it cannot open.
bool trace_open(const std::string& path);
void trace_close();

} // namespace sim::detail

// The C-visible context type is the core's context.
struct SimContext : sim::detail::Context {};
