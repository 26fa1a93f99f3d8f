// Processor faults from plain firmware pointer accesses. On the device the MPU keeps the lowest
// megabyte inaccessible, so a null-pointer access is a memory-management fault; here the host
// faults first (SIGSEGV on its own unmapped low pages). The handler turns such a host fault, taken
// in a firmware flow, into the device's fault: DACCVIOL and MMARVALID with the address in MMFAR,
// and the MemManage handler of the vector table runs in exception context (the simulated CPU's
// cpu_fault). It runs on an alternate signal stack and never returns into the faulting access:
// the fault handler crashes, which ends the boot. Host faults elsewhere keep their usual end.
#include <sim/core.h>
#include <sim/cpu.h>

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr uintptr_t kProtectedBelow = 0x100000; // the region the MPU guards on the device
constexpr uint32_t kDaccviol = 1u << 1;
constexpr uint32_t kMmarvalid = 1u << 7;
constexpr int kMemManageIrqn = -12;
constexpr size_t kAltStackSize = 256 * 1024; // the crash report runs on it

struct sigaction g_previous;
stack_t g_previous_stack;
void* g_alt_stack = nullptr;
bool g_installed = false;

void restore() {
    if (!g_installed)
        return;
    g_installed = false;
    sigaction(SIGSEGV, &g_previous, nullptr);
    sigaltstack(&g_previous_stack, nullptr);
    // The stack stays allocated: a flow abandoned on it is never resumed, but nothing is freed
    // under it either.
}

void on_segv(int sig, siginfo_t* info, void* ucontext) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address < kProtectedBelow && end_reason() == EndReason::Running) {
        // Does not return: the handler crashes (reset or halt ends the boot), and outside a
        // firmware flow the CPU model ends the boot with an error.
        cpu_fault(kMemManageIrqn, kDaccviol | kMmarvalid, static_cast<uint32_t>(address));
        end_boot(EndReason::Error, "the MemManage handler returned from a null-pointer fault");
    }
    // Not a device fault: let the host's usual handling take it when the access repeats.
    restore();
}

} // namespace

void install_faults() {
    if (g_installed)
        return;
    if (!g_alt_stack)
        g_alt_stack = std::malloc(kAltStackSize);
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, &g_previous_stack);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous);
    g_installed = true;
    on_boot_end(restore);
}

} // namespace sim
