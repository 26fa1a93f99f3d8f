// Execution contexts of firmware flows on mmap'd host stacks, with AddressSanitizer told about
// every switch so that it follows the right stack. A switch saves the callee-saved registers on
// the outgoing stack and swaps stack pointers: no system call, as the signal mask is the same for
// every flow (one host thread).
#include "internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#endif
#ifdef SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define SIM_NO_ASAN __attribute__((no_sanitize_address))
#else
#define SIM_NO_ASAN
#endif

#if !defined(__x86_64__)
#error "the context switch is written for x86-64 hosts"
#endif

// sim_stack_swap(save, load): pushes rbp, rbx, r12-r15 and the x87/SSE control words (callee-saved
// state of the SysV ABI), stores rsp in *save, loads rsp = load and pops the same frame from it.
extern "C" void sim_stack_swap(void** save, void* load);
asm(R"(
    .text
    .p2align 4
    .globl sim_stack_swap
    .hidden sim_stack_swap
    .type sim_stack_swap, @function
sim_stack_swap:
    .cfi_startproc
    endbr64
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw (%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    fldcw (%rsp)
    ldmxcsr 8(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size sim_stack_swap, .-sim_stack_swap
)");

namespace sim {
namespace detail {
namespace {

// Host stacks are larger than the firmware's own: host code needs more room, and
// AddressSanitizer's redzones make every frame larger still.
#ifdef SIM_ASAN
constexpr size_t kStackSize = 512 * 1024;
#else
constexpr size_t kStackSize = 256 * 1024;
#endif
constexpr uint8_t kStackFill = 0xA5;

SimContext g_host;
Context* g_switch_from = nullptr; // the flow that switched, for the ASan hand-over

void asan_finish(Context* self) {
#ifdef SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->asan_fake_stack, &bottom, &size);
    // learn the stack of the flow we came from (the host's own stack is only known this way)
    if (g_switch_from && g_switch_from->host) {
        g_switch_from->asan_bottom = bottom;
        g_switch_from->asan_size = size;
    }
#else
    (void)self;
#endif
}

[[noreturn]] void trampoline() {
    Context* self = g_current;
    asan_finish(self);
    self->entry(self->arg);
    end_boot(EndReason::Error, "context \"" + self->name + "\" returned from its entry function");
}

} // namespace

Context* g_current = &g_host;

Context* current_context() {
    return g_current;
}
Context* host_context() {
    return &g_host;
}

void raw_switch(Context* to, bool leaving_for_good) {
    Context* from = g_current;
    if (to == from)
        return;
    g_switch_from = from;
    g_current = to;
    delivery_inputs_changed();
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(
        leaving_for_good ? nullptr : &from->asan_fake_stack, to->asan_bottom, to->asan_size);
#else
    (void)leaving_for_good;
#endif
    sim_stack_swap(&from->sp, to->sp);
    // resumed: g_current is `from` again
    asan_finish(from);
}

} // namespace detail
} // namespace sim

using namespace sim;
using namespace sim::detail;

namespace {
void init_host_context() {
    g_host.host = true;
    g_host.name = "host";
}
struct HostInit {
    HostInit() { init_host_context(); }
} g_host_init;
} // namespace

extern "C" {

SimContext* sim_context_create(void (*entry)(void* arg), void* arg, const char* name) {
    if (!entry)
        end_boot(EndReason::Error, "sim_context_create without an entry function");
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t total = kStackSize + page;
    void* m = mmap(
        nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED)
        end_boot(EndReason::Error, "no host memory for a context stack");
    // guard page below the stack: an overflow faults instead of corrupting a neighbour
    mprotect(m, page, PROT_NONE);
    auto* c = new SimContext();
    c->mapping = static_cast<uint8_t*>(m);
    c->mapping_size = total;
    c->stack_lo = c->mapping + page;
    c->stack_size = kStackSize;
    std::memset(c->stack_lo, kStackFill, kStackSize);
    c->entry = entry;
    c->arg = arg;
    c->name = name ? name : "";
    c->asan_bottom = c->stack_lo;
    c->asan_size = c->stack_size;
    // The first switch to the context pops this frame and returns into the trampoline, which
    // then sees the stack as a called function does (rsp + 8 aligned to 16, a null return
    // address that ends unwinding).
    uintptr_t top = reinterpret_cast<uintptr_t>(c->stack_lo + c->stack_size) & ~uintptr_t(15);
    auto* slot = reinterpret_cast<uint64_t*>(top - 8);
    *slot = 0;
    *--slot = reinterpret_cast<uint64_t>(&trampoline);
    for (int r = 0; r < 6; ++r) // rbp, rbx, r12-r15
        *--slot = 0;
    uint32_t mxcsr = 0;
    uint16_t fcw = 0;
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(fcw));
    *--slot = mxcsr;
    *--slot = fcw;
    c->sp = slot;
    return c;
}

void sim_context_destroy(SimContext* context) {
    if (!context)
        return;
    if (context == g_current)
        end_boot(EndReason::Error, "a context cannot destroy itself");
    if (context->host)
        end_boot(EndReason::Error, "the host context cannot be destroyed");
#ifdef SIM_ASAN
    // the next mapping at this address must not inherit this stack's poisoned frames
    __asan_unpoison_memory_region(context->stack_lo, context->stack_size);
#endif
    munmap(context->mapping, context->mapping_size);
    delete context;
}

void sim_context_switch(SimContext* to) {
    if (!to)
        end_boot(EndReason::Error, "sim_context_switch to a null context");
    if (to->host)
        end_boot(EndReason::Error, "sim_context_switch to the host context");
    Context* from = g_current;
    const auto& a = from->active;
    if (!(a.empty() || (a.size() == 1 && a.back() == kExcPendSv))) {
        end_boot(EndReason::Error, "context switch from an exception handler other than PendSV");
    }
    raw_switch(to, false);
}

SimContext* sim_context_current(void) {
    return static_cast<SimContext*>(g_current);
}

// Reads bytes that may lie in poisoned redzones of a suspended flow's frames.
SIM_NO_ASAN size_t sim_context_stack_unused(const SimContext* context) {
    if (!context || context->host)
        return 0;
    size_t n = 0;
    while (n < context->stack_size && context->stack_lo[n] == kStackFill)
        ++n;
    return n;
}

size_t sim_context_stack_size(const SimContext* context) {
    return context && !context->host ? context->stack_size : 0;
}

} // extern "C"
