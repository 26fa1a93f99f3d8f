// Cortex-M33 port (FPU with lazy stacking, PSPLIM as the stack limit). It runs in whichever
// security state the image was started in: the product starts non-secure, the emulated board
// secure, and only the exception-return value of a task's first frame differs.
// A task's context is its saved stack pointer; from there upwards lie PSPLIM, EXC_RETURN, r4-r11,
// s16-s31 (when the task used the FPU), then the frame the processor pushed on exception entry.
// Built only by the device preset.
#include "../../src/kernel_private.h"

#include "../cm33/port_cm33.h"

#include <stm32u5xx.h>

namespace {

constexpr uint32_t kInitialXpsr = 0x01000000u; // Thumb state
// Thread mode, process stack, standard frame without FPU state, default callee stacking:
// EXC_RETURN bits 2 (SPSEL), 3 (Mode), 4 (FType), 5 (DCRS); bits 0 (ES) and 6 (S) name the
// security state the task returns to.
constexpr uint32_t kExcReturnNonSecure = 0xFFFFFFBCu;
constexpr uint32_t kExcReturnSecure = 0xFFFFFFFDu;
constexpr uint32_t kTtSecure = 1u << 22; // TT response: S, valid only when run in secure state
constexpr uint8_t kStackFill = 0xA5;     // what the kernel fills new stacks with

static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY == 0x50, "PendSV_Handler masks with 0x50");

void task_returned() {
    configASSERT(0);
    for (;;) {
    }
}

// Code can only run in the security state of its own memory, so the attribute of this very
// function says which state we are in.
uint32_t initial_exc_return() {
    uint32_t response;
    void* self = reinterpret_cast<void*>(&initial_exc_return);
    __asm volatile("tt %0, %1" : "=r"(response) : "r"(self));
    return (response & kTtSecure) ? kExcReturnSecure : kExcReturnNonSecure;
}

} // namespace

extern "C" {

void* vela_port_context_create(void* tcb, const char*) {
    auto* t = static_cast<kernel::Tcb*>(tcb);
    uint32_t* top = reinterpret_cast<uint32_t*>(
        reinterpret_cast<uintptr_t>(t->stack + t->stack_depth) & ~static_cast<uintptr_t>(7));
    *--top = kInitialXpsr;
    *--top = reinterpret_cast<uint32_t>(vela_port_task_entry) & ~1u; // pc
    *--top = reinterpret_cast<uint32_t>(task_returned);              // lr
    top -= 4;                                                        // r12, r3, r2, r1
    *--top = reinterpret_cast<uint32_t>(tcb);                        // r0
    top -= 8;                                                        // r11..r4
    *--top = initial_exc_return();
    *--top = reinterpret_cast<uint32_t>(t->stack); // PSPLIM
    return top;
}

void vela_port_context_destroy(void*) {}

// The kernel paints every new stack with kStackFill; the untouched bytes from the bottom are
// the high-water mark.
UBaseType_t vela_port_stack_unused_words(void* tcb) {
    auto* t = static_cast<kernel::Tcb*>(tcb);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t->stack);
    size_t n = 0;
    const size_t size = static_cast<size_t>(t->stack_depth) * sizeof(StackType_t);
    while (n < size && p[n] == kStackFill)
        ++n;
    return static_cast<UBaseType_t>(n / sizeof(StackType_t));
}

// Called by the PendSV handler, BASEPRI raised, with the outgoing task's saved stack pointer.
void* vela_port_switch(void* sp) {
    kernel::current_tcb->port_context = sp;
    vTaskSwitchContext();
    return kernel::current_tcb->port_context;
}

void* vela_port_first_context(void) {
    return kernel::current_tcb->port_context;
}

void vela_port_start_first_task(void) {
    kernel::port::start_tick();
    kernel::port::reset_critical_nesting();
    traceTASK_SWITCHED_IN();
    __asm volatile("cpsie i\n"
                   "cpsie f\n"
                   "dsb\n"
                   "isb\n"
                   "svc 0\n" ::
                       : "memory");
    configASSERT(0); // the first task never returns here
}

void vela_port_end_scheduler(void) {
    configASSERT(0); // there is nothing to return to on the device
}

// Saves r4-r11, PSPLIM, EXC_RETURN and (when the task used the FPU) s16-s31 on the task's
// stack; the VSTM also brings in the lazily reserved s0-s15. Naked: no compiler frame may touch
// a stack here, and every register the code uses is saved or belongs to the exception frame.
__attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile("   mrs r0, psp                 \n"
                   "   isb                         \n"
                   "   tst lr, #0x10               \n"
                   "   it eq                       \n"
                   "   vstmdbeq r0!, {s16-s31}     \n"
                   "   mrs r2, psplim              \n"
                   "   mov r3, lr                  \n"
                   "   stmdb r0!, {r2-r11}         \n"
                   "   mov r1, #0x50               \n" // configMAX_SYSCALL_INTERRUPT_PRIORITY
                   "   msr basepri, r1             \n"
                   "   dsb                         \n"
                   "   isb                         \n"
                   "   bl vela_port_switch         \n"
                   "   mov r1, #0                  \n"
                   "   msr basepri, r1             \n"
                   "   ldmia r0!, {r2-r11}         \n"
                   "   msr psplim, r2              \n"
                   "   tst r3, #0x10               \n"
                   "   it eq                       \n"
                   "   vldmiaeq r0!, {s16-s31}     \n"
                   "   msr psp, r0                 \n"
                   "   isb                         \n"
                   "   bx r3                       \n");
}

// Starts the first task (the only system call of this port). The main stack is reset to its
// top: nothing below the scheduler's start runs again.
__attribute__((naked)) void SVC_Handler(void) {
    __asm volatile("   ldr r0, =g_pfnVectors       \n"
                   "   ldr r0, [r0]                \n"
                   "   msr msp, r0                 \n"
                   "   bl vela_port_first_context  \n"
                   "   ldmia r0!, {r2-r11}         \n"
                   "   msr psplim, r2              \n"
                   "   msr psp, r0                 \n"
                   "   mov r0, #0                  \n"
                   "   msr basepri, r0             \n"
                   "   isb                         \n"
                   "   bx r3                       \n");
}

} // extern "C"
