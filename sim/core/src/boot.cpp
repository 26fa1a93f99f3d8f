// One boot of the simulated device: reset, the firmware's reset flow on its own context, the
// end conditions, the device log and the settings of the boot.
#include "internal.h"

#include <board/board.h>
#include <sim/trace.h>
#include <sim/settings.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The firmware's reset handler (host start-up). Weak: a simulator test without the firmware image
// runs its entry directly.
extern "C" void Reset_Handler(void) __attribute__((weak));

namespace sim {
namespace detail {

namespace {
BootProgress g_own_progress;
} // namespace
BootProgress* g_progress = &g_own_progress;

namespace {

struct HostEnd {}; // unwinds the host flow when a boot ends outside the firmware

BootOptions g_options;
std::string g_log;
FILE* g_log_file = nullptr;
size_t g_until_scanned = 0;
size_t g_until_line_from = std::string::npos; // end of the match, once seen
bool g_echo_at_line_start = true;
std::vector<std::function<void()>> g_end_hooks;
Time g_end_time = 0;
bool g_hooks_ran = false;
bool g_host_in_boot = false; // boot_run's own host code is running (it catches HostEnd)

// Hardware goes on after the core halts (a UART empties its FIFO): this much device time.
constexpr Time kHaltDrain = 100 * kMs;

void reset_flow(void*) {
    {
        const ModelScope scope("board set-up", nullptr); // a host fault here is the simulator's
        board_install();
    }
    if (Reset_Handler) {
        Reset_Handler();
    } else if (g_options.entry) {
        g_options.entry();
    } else {
        end_boot(EndReason::Error, "no firmware linked and no entry given");
    }
    end_boot(EndReason::Idle, "the reset flow returned");
}

void drain_after_halt() {
    Time stop = now() + kHaltDrain;
    // A halt requested by an event has been taken; left standing it would stop every advance.
    end_state().requested = EndReason::Running;
    try {
        while (has_events() && next_event_time() <= stop)
            advance_to(next_event_time());
    } catch (HostEnd&) {
    }
}

} // namespace

void log_reset(const BootOptions& options) {
    g_log.clear();
    g_until_scanned = 0;
    g_until_line_from = std::string::npos;
    g_echo_at_line_start = true;
    if (g_log_file)
        std::fclose(g_log_file);
    g_log_file = nullptr;
    if (!options.log_file.empty())
        g_log_file = std::fopen(options.log_file.c_str(), "ab");
}

void run_end_hooks() {
    if (g_hooks_ran)
        return;
    g_hooks_ran = true;
    for (size_t i = 0; i < g_end_hooks.size(); ++i) {
        try {
            g_end_hooks[i]();
        } catch (HostEnd&) {
        }
    }
}

} // namespace detail

using namespace detail;

[[noreturn]] void end_boot(EndReason reason, const std::string& message) {
    EndState& e = end_state();
    if (e.reason == EndReason::Running) {
        e.reason = reason == EndReason::Running ? EndReason::Error : reason;
        e.message = message;
        g_end_time = now();
    }
    if (in_firmware_flow()) {
        raw_switch(host_context(), true);
        std::abort(); // a finished boot's flows are never resumed
    }
    if (!g_host_in_boot) {
        // host code outside a boot (a test reading a model afterwards): nothing to unwind to
        std::fprintf(stderr, "sim: %s\n", message.c_str());
        std::abort();
    }
    throw HostEnd{};
}

namespace {
// The terminal's copy of the log, each line stamped with its device time when asked.
void echo(const char* data, size_t size) {
    if (!g_options.echo_times) {
        std::fwrite(data, 1, size, stdout);
        return;
    }
    for (size_t i = 0; i < size; i++) {
        if (g_echo_at_line_start) {
            const Time t = now();
            std::fprintf(
                stdout,
                "%llu.%09llu ",
                static_cast<unsigned long long>(t / 1000000000u),
                static_cast<unsigned long long>(t % 1000000000u));
        }
        std::fputc(data[i], stdout);
        g_echo_at_line_start = data[i] == '\n';
    }
}
} // namespace

void log_output(const char* data, size_t size) {
    if (!size)
        return;
    g_log.append(data, size);
    struct Output { // the host may hold this up (a terminal nobody reads): not a stuck device
        Output() { g_progress->in_output.fetch_add(1); }
        ~Output() { g_progress->in_output.fetch_sub(1); }
    } output;
    if (g_options.echo_log) {
        echo(data, size);
        std::fflush(stdout);
    }
    if (g_log_file) {
        std::fwrite(data, 1, size, g_log_file);
        std::fflush(g_log_file);
    }
    // The boot ends once the line holding the text is complete, so the terminal and the log
    // file end on a whole line.
    const std::string& u = g_options.until;
    if (!u.empty() && end_state().reason == EndReason::Running) {
        if (g_until_line_from == std::string::npos) {
            size_t from = g_until_scanned >= u.size() ? g_until_scanned - u.size() + 1 : 0;
            size_t at = g_log.find(u, from);
            if (at != std::string::npos)
                g_until_line_from = at + u.size();
            g_until_scanned = g_log.size();
        }
        if (g_until_line_from != std::string::npos &&
            (u.back() == '\n' || g_log.find('\n', g_until_line_from) != std::string::npos)) {
            request_end(EndReason::Until, "the device log showed \"" + u + "\"");
        }
    }
}

const std::string& log_text() {
    return g_log;
}

void on_boot_end(std::function<void()> fn) {
    g_end_hooks.push_back(std::move(fn));
}

bool make_dirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
        if (i < path.size())
            cur += path[i];
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const BootOptions& boot_options() {
    return g_options;
}

const UartLink* uart_link_of(const std::string& port) {
    for (const UartLink& l : g_options.uart_links)
        if (l.port == port)
            return &l;
    return nullptr;
}

BootResult boot_run(const BootOptions& options) {
    static bool ran = false;
    BootResult result;
    if (ran) {
        result.reason = EndReason::Error;
        result.message = "boot_run: one boot per process";
        return result;
    }
    ran = true;
    g_options = options;
    g_progress = options.progress ? options.progress : &g_own_progress;
    g_end_hooks.clear();
    g_hooks_ran = false;
    // a bad value is refused before any model reads it
    const std::string refusal = settings_check(options.settings);
    if (!refusal.empty()) {
        result.reason = EndReason::Error;
        result.message = refusal;
        return result;
    }
    const std::string clock_error = reset_time(options.time_limit_s);
    if (!clock_error.empty()) {
        result.reason = EndReason::Error;
        result.message = clock_error;
        return result;
    }
    cpu_reset_state();
    log_reset(options);
    if (!options.state_dir.empty() && !make_dirs(options.state_dir)) {
        result.reason = EndReason::Error;
        result.message =
            "cannot create the state folder " + options.state_dir + ": " + std::strerror(errno);
        return result;
    }
    if (!options.log_file.empty() && !g_log_file) {
        result.reason = EndReason::Error;
        result.message =
            "cannot open the log file " + options.log_file + ": " + std::strerror(errno);
        return result;
    }
    if (!trace_open(options.trace_file)) {
        result.reason = EndReason::Error;
        result.message =
            "cannot open the trace file " + options.trace_file + ": " + std::strerror(errno);
        return result;
    }
    trace("boot", "start");
    g_host_in_boot = true;
    try {
        install_core_models(options);
        SimContext* reset = sim_context_create(reset_flow, nullptr, "reset");
        raw_switch(reset, false);
    } catch (HostEnd&) {
    }
    // back on the host: the boot has ended
    if (end_state().reason == EndReason::Halt)
        drain_after_halt();
    run_end_hooks();
    g_host_in_boot = false;
    trace("boot", "end: %s", end_reason_name(end_state().reason));
    trace_close();
    state_close_all();
    if (g_log_file)
        std::fflush(g_log_file);
    result.reason = end_state().reason;
    result.message = end_state().message;
    result.end_time = g_end_time;
    result.log = g_log;
    return result;
}

const char* end_reason_name(EndReason reason) {
    switch (reason) {
    case EndReason::Running:
        return "running";
    case EndReason::Until:
        return "until";
    case EndReason::TimeLimit:
        return "time limit";
    case EndReason::Reset:
        return "reset";
    case EndReason::Halt:
        return "halt";
    case EndReason::Idle:
        return "idle";
    case EndReason::Error:
        return "error";
    case EndReason::WallLimit:
        return "wall limit";
    }
    return "?";
}

} // namespace sim

extern "C" int sim_boot_run_entry(void) {
    const sim::BootOptions& o = sim::boot_options();
    if (!o.entry)
        return 0;
    o.entry();
    return 1;
}
