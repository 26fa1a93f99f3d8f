// Host faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) taken during a boot, sorted by where they came
// from:
// - inside a model's register access or a timed event: a simulation error naming the model (or
//   the event); a bug of the simulator is never shown to the firmware as its own fault;
// - in firmware code at a 32-bit address: the access the device would have made there. The
//   simulated CPU applies the MPU and the part's address map: MemManage, a precise bus fault that
//   the firmware's handlers report, or a simulation error for a block without a model. The
//   handler runs in exception context on an alternate signal stack and never returns into the
//   faulting access (the fault handlers crash, which ends the boot);
// - in firmware code at a host address, or any other signal there: a simulation error;
// - outside the firmware's flows (the simulator's own set-up and tear-down): a message on stderr
//   and the host's usual end of the process, which vela-sim reports as a simulation error.
#include <sim/core.h>
#include <sim/cpu.h>

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAltStackSize = 256 * 1024; // the crash report runs on it

struct sigaction g_previous[kSignalCount];
stack_t g_previous_stack;
void* g_alt_stack = nullptr;
bool g_installed = false;

void restore() {
    if (!g_installed)
        return;
    g_installed = false;
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    sigaltstack(&g_previous_stack, nullptr);
    // The stack stays allocated: a flow abandoned on it is never resumed, but nothing is freed
    // under it either.
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    default:
        return "SIGILL";
    }
}

// Whether the faulting access was a write (the page-fault error code; reads elsewhere).
bool was_write(void* ucontext) {
#if defined(__x86_64__)
    return (static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)ucontext;
    return false;
#endif
}

std::string describe(int sig, uintptr_t address) {
    char b[96];
    std::snprintf(
        b, sizeof b, "%s at host address 0x%llx", signal_name(sig), (unsigned long long)address);
    return b;
}

void on_host_fault(int sig, siginfo_t* info, void* ucontext) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (end_reason() != EndReason::Running || !in_firmware_code()) {
        // Not a boot's flow: nothing to end cleanly. Say what happened, then let the host end it
        // when the access repeats.
        std::string text = "sim: host fault outside the firmware: " + describe(sig, address) + "\n";
        (void)!write(2, text.data(), text.size());
        restore();
        return;
    }
    if (const char* model = running_model()) {
        end_boot(
            EndReason::Error,
            std::string("host fault in the simulator (") + model + "): " + describe(sig, address));
    }
    if (in_timed_event())
        end_boot(
            EndReason::Error,
            "host fault in the simulator (a timed event): " + describe(sig, address));
    bool device_address = (sig == SIGSEGV || sig == SIGBUS) && address <= 0xFFFFFFFFu;
    if (!device_address) {
        end_boot(EndReason::Error, "host fault in firmware code: " + describe(sig, address));
    }
    cpu_stray_access(static_cast<uint32_t>(address), was_write(ucontext));
    end_boot(EndReason::Error, "a fault handler returned into an access that cannot be retried");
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
    action.sa_sigaction = on_host_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed = true;
    on_boot_end(restore);
}

} // namespace sim
