/*
 * Runs the firmware boot by boot, each boot in a forked process of its own, until one ends for a
 * reason other than a reset. supervisor_main() parses the options and hands them to supervise(),
 * which prepares everything the boots share and then calls run_child() in a loop. The child sends
 * its result back through a pipe, while a shared BootProgress lets the supervisor watch device
 * time as the boot runs. Signals only set a flag and wake the wait, so one place decides how a
 * boot is stopped and the summary is still printed.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>

namespace sim {
namespace {

// The whole string must be a number: "2.5" and "1e3" pass, "5s" fails because strtod stops at the
// s, and "inf" or "nan" fail the isfinite test. out may be overwritten even when the result is
// false, so callers use it only after success.
bool parse_number(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// Accepts 1 to 1000000, which also makes the cast to int lossless. out is left untouched on
// failure, so a default already in it survives.
bool parse_int(const std::string& s, int& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || v < 1 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

// What a boot's child process reports to the supervisor.
struct ChildReport {
    // Held as a plain int because it arrives as raw bytes from the pipe; supervise() turns it back
    // into an EndReason.
    int reason = static_cast<int>(EndReason::Error);
    Time end_time = 0;
    std::string message;
};

// Repeats until all bytes are out, since a pipe may take only part of a write. Size 0 succeeds
// without a call, which covers an empty boot message.
bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// How a boot's child process ended, as the supervisor saw it.
struct ChildEnd {
    // Failure is the initial kind, so the early returns of run_child() only have to fill in the
    // failure text.
    enum Kind { Report, Failure, Signalled, WallLimit } kind = Failure;
    ChildReport report;   // Report
    std::string failure;  // Failure
    int signal = 0;       // Signalled: the signal vela-sim received
    Time device_time = 0; // Signalled, WallLimit: the device time the boot had reached
};

// An ending signal to the supervisor: noted here and through a pipe that wakes its wait.
volatile sig_atomic_t g_signal = 0;
// Both ends are -1 while no SignalScope holds the pipe; run_child() then leaves it out of its
// poll.
int g_signal_pipe[2] = {-1, -1};

// Runs between any two instructions of the supervisor, so it only sets the flag and calls write(),
// which is allowed in a handler. errno is put back because the interrupted code may be about to
// read it. A full pipe does no harm: the bytes already in it wake the poll.
void on_signal(int sig) {
    int saved = errno;
    g_signal = sig;
    char c = 0;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &c, 1);
    errno = saved;
}

// The signals that end a run: vela-sim ends its boot process first and prints its summary.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Every value but the first two is named SIGHUP, so a signal added to kEndSignals needs its own
// case here.
const char* signal_name(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// The supervisor's signal handling for the duration of supervise().
struct SignalScope {
    struct sigaction old[std::size(kEndSignals)] = {};
    // Tells the destructor whether there are handlers to restore and a pipe to close.
    bool ok = false;
    SignalScope() {
        g_signal = 0;
        // The pipe must exist before the handlers that write to it. If it cannot be made, no
        // handler is installed and the signals keep the action they had.
        if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // sa_flags stays 0, without SA_RESTART, so blocking calls come back with EINTR; the waits
        // in run_child() are written to repeat on it.
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kEndSignals); ++i)
            sigaction(kEndSignals[i], &sa, &old[i]);
        ok = true;
    }
    ~SignalScope() {
        if (!ok)
            return;
        // The old handlers come back before the pipe is closed. The other way round, a late signal
        // could write to a closed descriptor or to one reused for another file.
        for (size_t i = 0; i < std::size(kEndSignals); ++i)
            sigaction(kEndSignals[i], &old[i], nullptr);
        close(g_signal_pipe[0]);
        close(g_signal_pipe[1]);
        g_signal_pipe[0] = g_signal_pipe[1] = -1;
    }
};

// A monotonic clock, so setting the system time can neither trip the wall limit nor put it off.
double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The boot process: dies with the supervisor, whatever kills the supervisor.
// True once a debugger traces this process (/proc/self/status TracerPid).
bool traced() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool yes = false;
    while (std::fgets(line, sizeof line, f)) {
        // "TracerPid:" is 10 characters long, so the number starts at line + 10, after blanks that
        // atoi skips. It is 0 while nobody traces the process.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            yes = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return yes;
}

// Detaches the process from the supervisor's signal handling, runs the boot and writes the result
// as reason, end time, message length and message. run_child() reads the fields back in that order
// and with those widths, so both must change together.
[[noreturn]] void child_main(
    const BootFunction& boot,
    const BootOptions& options,
    int report_fd,
    pid_t parent,
    bool wait_for_debugger) {
    // fork() copied the supervisor's handlers. Kept, they would write into the shared signal pipe
    // and the boot process would not end on the signal.
    for (int sig : kEndSignals)
        signal(sig, SIG_DFL);
    // The kernel now kills this process when its parent ends. The request covers only a later
    // death, hence the comparison of parent ids that follows.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) // the supervisor died before the line above
        _exit(1);
    close(g_signal_pipe[0]);
    close(g_signal_pipe[1]);
    if (wait_for_debugger) {
        // gdbserver is our sibling: let it attach where the kernel only allows ancestors
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        // Nothing of the boot has run yet; its device time starts when the debugger lets go.
        while (!traced()) {
            // One millisecond between looks at the tracer state, so the wait does not take a whole
            // processor.
            timespec pause{0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    BootResult r = boot(options);
    // _exit() below does not flush stdio, so log text still in the buffer would be lost without
    // this.
    std::fflush(stdout);
    // Fixed-width copies give the head a known size of 4 + 8 + 4 = 16 bytes, whatever the types
    // inside BootResult are.
    int32_t reason = static_cast<int32_t>(r.reason);
    uint64_t t = r.end_time;
    uint32_t len = static_cast<uint32_t>(r.message.size());
    bool ok = write_all(report_fd, &reason, sizeof reason) && write_all(report_fd, &t, sizeof t) &&
              write_all(report_fd, &len, sizeof len) && write_all(report_fd, r.message.data(), len);
    // no exit handlers: the boot's firmware state is simply dropped with the process
    _exit(ok ? 0 : 1);
}

// gdbserver attached to the boot process `pid` on `port`, or -1 (errno says why).
pid_t start_gdbserver(pid_t pid, int port) {
    // Noted before the fork, so that the child can tell whether its parent has died since.
    const pid_t parent = getpid();
    pid_t g = fork();
    // The supervisor returns here, with the new process id or with -1; only the child goes on
    // below.
    if (g != 0)
        return g;
    // This setting survives the exec, so gdbserver itself also ends with the supervisor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    // Until the exec replaces this copy of the supervisor, a signal would run on_signal() here and
    // wake the real one through the shared pipe.
    for (int sig : kEndSignals)
        signal(sig, SIG_DFL);
    std::string where = ":" + std::to_string(port), target = std::to_string(pid);
    execlp(
        "gdbserver",
        "gdbserver",
        "--once",
        "--attach",
        where.c_str(),
        target.c_str(),
        static_cast<char*>(nullptr));
    // Reached only when execlp() failed. The status 127 is what run_child() then sees as gdbserver
    // ending without the boot.
    std::fprintf(stderr, "vela-sim: cannot start gdbserver: %s\n", std::strerror(errno));
    _exit(127);
}

// After the boot ended by itself gdbserver reports the end to gdb and leaves (--once): it is
// given the time to; one whose boot was stopped may still wait for a gdb that never came.
void stop_gdbserver(pid_t& g, int grace_ms) {
    // Covers both a run without gdbserver and one that run_child() has already reaped and set to
    // -1.
    if (g <= 0)
        return;
    int status = 0;
    pid_t got = waitpid(g, &status, WNOHANG);
    // waitpid() gives 0 while the process still runs. A grace of 2000 ms allows 200 looks 10 ms
    // apart; a grace of 0 goes straight to SIGTERM.
    for (int waited = 0; got == 0 && waited < grace_ms; waited += 10) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        got = waitpid(g, &status, WNOHANG);
    }
    if (got == 0) {
        kill(g, SIGTERM);
        // The ended process has to be collected, or it would stay as a zombie for the rest of the
        // run.
        while (waitpid(g, &status, 0) < 0 && errno == EINTR) {
        }
    }
    g = -1;
}

// Runs one boot in a new process and waits for its report, an ending signal, the wall limit or a
// gdbserver failure. Whichever comes first, the boot process is gone and reaped on return, so the
// next boot can use the same state folder. options is a copy because the progress pointer is set
// in it.
ChildEnd run_child(
    const BootFunction& boot,
    BootOptions options,
    BootProgress* progress,
    int gdb_port,
    std::ostream& note) {
    ChildEnd end;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        end.failure = std::string("pipe: ") + std::strerror(errno);
        return end;
    }
    // The block is reused by every boot of the run. It is cleared before the fork, so a boot
    // stopped early does not show the device time of the one before.
    progress->device_time.store(0);
    progress->in_output.store(0);
    options.progress = progress;
    // Text still buffered at the fork would exist in both processes and be printed twice, as the
    // child flushes stdout at its end.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        end.failure = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return end;
    }
    if (pid == 0) {
        close(fds[0]);
        child_main(boot, options, fds[1], parent, gdb_port > 0);
    }
    // The end of the boot is recognised by end of file on the pipe, which comes only when no
    // process holds the write end. So the supervisor's copy goes now, before gdbserver is forked
    // and could inherit it.
    close(fds[1]);
    pid_t gdbserver = -1;
    if (gdb_port > 0) {
        char exe[4096];
        // readlink() adds no terminator, so one byte is kept free and the end is set by hand; a
        // failure leaves an empty path.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        note << "vela-sim: the boot process " << pid << " waits for gdb on port " << gdb_port
             << ": gdb -ex 'target remote :" << gdb_port << "' " << exe << "\n";
        note.flush();
        gdbserver = start_gdbserver(pid, gdb_port);
        if (gdbserver < 0) {
            end.failure = std::string("fork: ") + std::strerror(errno);
            // The boot process is still waiting for a tracer that will not come, so it is ended
            // and collected here.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(fds[0]);
            return end;
        }
    }
    // Wait for the report, waking for signals and, with a wall limit, to watch device time
    // (a boot stopped in the debugger has no wall limit: --gdb turns it off).
    const double limit = gdb_port > 0 ? 0 : options.wall_limit_s;
    // Looks four times per limit, but at least every 100 ms and at most every millisecond: 30 s
    // gives 7500, cut to 100 ms, and 0.1 s gives 25 ms. Without a limit, -1 lets poll wait for an
    // event.
    int tick_ms = limit > 0 ? static_cast<int>(std::clamp(limit * 250.0, 1.0, 100.0)) : -1;
    if (gdb_port > 0)
        tick_ms = 100; // to see gdbserver fail
    uint64_t seen = progress->device_time.load();
    // Wall time at which the boot was last seen to make progress; the limit counts from here and
    // not from the start of the boot.
    double since = wall_seconds();
    std::string data;
    bool stopped = false;
    for (;;) {
        // Tested before each poll. A signal that comes between this test and the poll is not
        // missed, because its byte in the pipe makes the poll return at once.
        if (g_signal) {
            end.kind = ChildEnd::Signalled;
            end.signal = g_signal;
            stopped = true;
            break;
        }
        if (gdbserver > 0) {
            int gs = 0;
            // WNOHANG only asks. A clean exit is noted with -1, so stop_gdbserver() will not wait
            // for it again, and the loop goes on until the boot's pipe closes.
            if (waitpid(gdbserver, &gs, WNOHANG) == gdbserver) {
                gdbserver = -1;
                // gdb detached or the boot ended: the report follows; else it never attached
                if (!WIFEXITED(gs) || WEXITSTATUS(gs) != 0) {
                    // A gdbserver ended by a signal has no exit status and is shown as -1.
                    end.failure = "gdbserver ended without the boot (status " +
                                  std::to_string(WIFEXITED(gs) ? WEXITSTATUS(gs) : -1) + ")";
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    close(fds[0]);
                    return end;
                }
            }
        }
        if (limit > 0) {
            uint64_t t = progress->device_time.load();
            double w = wall_seconds();
            // Any change of device time restarts the count, and so does a boot with in_output set,
            // even if its device time stands still. With a limit of 30 s and the last progress
            // seen at 100 s, the first look at 130 s or later stops the boot.
            if (t != seen || progress->in_output.load() != 0) {
                seen = t;
                since = w;
            } else if (w - since >= limit) {
                end.kind = ChildEnd::WallLimit;
                stopped = true;
                break;
            }
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        int n = poll(p, g_signal_pipe[0] >= 0 ? 2 : 1, tick_ms);
        // The handler has set g_signal, which the top of the loop acts on.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        // revents starts as 0, so this is also right when poll was given only the first entry.
        if (p[1].revents & POLLIN) {
            char c[16];
            // Emptied completely, or the next poll would return at once for the old bytes. The
            // pipe is non-blocking, so the read ends the loop when nothing is left.
            while (read(g_signal_pipe[0], c, sizeof c) > 0) {
            }
        }
        // A hang-up can come with data still in the pipe, so it too leads to a read; only a read
        // of 0 bytes ends the wait.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            // The report may arrive in several pieces and is taken apart only after end of file.
            data.append(buf, static_cast<size_t>(r));
        }
    }
    close(fds[0]);
    // SIGKILL, because a stuck boot may not react to anything milder. A boot that ended by itself
    // needs only the wait below.
    if (stopped)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    stop_gdbserver(gdbserver, stopped ? 0 : 2000);
    // The child has the default signal actions, so the end of its pipe can be seen before g_signal
    // is tested. Without this case, Ctrl-C could be shown as a boot process that died.
    if (!stopped && g_signal && WIFSIGNALED(status)) {
        // the terminal's SIGINT reached the boot process too, and it died first
        end.kind = ChildEnd::Signalled;
        end.signal = g_signal;
        stopped = true;
    }
    if (stopped) {
        // No report came, so the shared block is the only source for how far the boot got.
        end.device_time = progress->device_time.load();
        return end;
    }
    // The head is 4 + 8 + 4 = 16 bytes. With fewer the boot process ended before it could report,
    // and its wait status has to explain why.
    constexpr size_t kHead = sizeof(int32_t) + sizeof(uint64_t) + sizeof(uint32_t);
    if (data.size() < kHead) {
        if (WIFSIGNALED(status)) {
            end.failure = "the boot process died (signal " + std::to_string(WTERMSIG(status)) + ")";
        } else {
            end.failure = "the boot process ended without a result (status " +
                          std::to_string(WEXITSTATUS(status)) + ")";
        }
        return end;
    }
    int32_t reason;
    uint64_t t;
    uint32_t len;
    // Copied byte by byte because the fields lie at offsets 0, 4 and 12, where the 64-bit time is
    // not aligned.
    std::memcpy(&reason, data.data(), sizeof reason);
    std::memcpy(&t, data.data() + sizeof reason, sizeof t);
    std::memcpy(&len, data.data() + sizeof reason + sizeof t, sizeof len);
    end.kind = ChildEnd::Report;
    end.report.reason = reason;
    end.report.end_time = t;
    // substr() stops at the end of the data, so a message cut short gives a shorter text and no
    // read beyond it.
    end.report.message = data.substr(kHead, len);
    return end;
}

// Splits into whole seconds and nanoseconds with integers, so a long run keeps every digit:
// 1500000000 becomes "1.500000000 s".
std::string seconds(Time t) {
    char b[48];
    std::snprintf(
        b,
        sizeof b,
        "%llu.%09llu s",
        static_cast<unsigned long long>(t / kSec),
        static_cast<unsigned long long>(t % kSec));
    return b;
}

// Gives one line such as "vela-sim: 2 boots, device time 1.500000000 s, end: interrupted
// (SIGINT)"; the brackets are left out when there is no message.
void print_summary(
    std::ostream& out, int boots, Time total, const std::string& end, const std::string& message) {
    out << "vela-sim: " << boots << (boots == 1 ? " boot" : " boots") << ", device time "
        << seconds(total) << ", end: " << end;
    if (!message.empty())
        out << " (" << message << ")";
    out << "\n";
    out.flush();
}

// The state folder of a run: the one given, locked for the run so that no two runs map the
// same files, or a private temporary one that all boots of the run share and that is removed
// at the end (a reset keeps what the device keeps).
class StateFolder {
  public:
    // On false, error holds the text for the summary. Called once per object: the destructor knows
    // one path and one lock.
    bool open(const std::string& given, std::string& error) {
        if (given.empty()) {
            // A TMPDIR that is set but empty counts as not set.
            const char* tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vela-sim-XXXXXX";
            // mkdtemp() replaces the X characters in the string itself, so tmpl holds the real
            // name afterwards.
            if (!mkdtemp(tmpl.data())) {
                error =
                    "cannot create a temporary state folder " + tmpl + ": " + std::strerror(errno);
                return false;
            }
            path_ = tmpl;
            // Set only after the folder was created here, since it is what allows the destructor
            // to delete path_. A folder given by the user is not removed.
            temporary_ = true;
            return true;
        }
        path_ = given;
        if (!make_dirs(path_)) {
            error = "cannot create the state folder " + path_ + ": " + std::strerror(errno);
            return false;
        }
        std::string lock = path_ + "/" + kLockName;
        // The boot processes are forked without an exec and inherit this descriptor. An flock
        // lasts until the last copy is closed, so the folder stays locked while a boot process
        // still lives.
        lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_fd_ < 0) {
            error = "cannot open the lock file " + lock + ": " + std::strerror(errno);
            return false;
        }
        // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK
                        ? "the state folder " + path_ + " is in use by another vela-sim"
                        : "cannot lock " + lock + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::string& path() const { return path_; }
    bool temporary() const { return temporary_; }
    // Boot processes leave through _exit() and do not run this, so a reset cannot delete the
    // folder that the next boot needs.
    ~StateFolder() {
        if (lock_fd_ >= 0)
            close(lock_fd_); // releases the lock
        if (temporary_) {
            std::error_code ec;
            // The form with an error code does not report failures by exception, which would end
            // the program from inside a destructor.
            std::filesystem::remove_all(path_, ec);
        }
    }

  private:
    static constexpr const char* kLockName = "vela-sim.lock";
    std::string path_;
    bool temporary_ = false;
    int lock_fd_ = -1;
};

} // namespace

// Prints the declared settings as a Markdown table or as aligned columns. The plain form shows a
// short type word, the Markdown form what setting_allowed() gives.
void print_settings(std::ostream& out, ListSettings format) {
    const std::vector<const SettingDecl*> all = settings_declared();
    auto default_of = [](const SettingDecl& d) { return d.fallback.empty() ? "-" : d.fallback; };
    if (format == ListSettings::Markdown) {
        out << "| key | value | default | effect |\n|---|---|---|---|\n";
        for (const SettingDecl* d : all) {
            out << "| `" << d->key << "` | " << setting_allowed(*d) << " | " << default_of(*d)
                << " | " << d->help << " |\n";
        }
        return;
    }
    // The starting widths are the lengths of the titles "key", "type" and "default".
    size_t key_w = 3, type_w = 4, default_w = 7;
    for (const SettingDecl* d : all) {
        key_w = std::max(key_w, d->key.size());
        type_w = std::max(type_w, setting_type_word(*d).size());
        default_w = std::max(default_w, default_of(*d).size());
    }
    // Pads each column to its widest entry plus two blanks: a key of 5 characters in a column of
    // 12 gets 9. The widths were taken over the same strings, so the unsigned subtractions cannot
    // wrap.
    auto row = [&](const std::string& k,
                   const std::string& t,
                   const std::string& f,
                   const std::string& h) {
        out << k << std::string(key_w + 2 - k.size(), ' ') << t
            << std::string(type_w + 2 - t.size(), ' ') << f
            << std::string(default_w + 2 - f.size(), ' ') << h << "\n";
    };
    row("key", "type", "default", "effect");
    for (const SettingDecl* d : all)
        row(d->key, setting_type_word(*d), default_of(*d), d->help);
}

// Printed for --help and after a usage error. The options, defaults and exit statuses in it are
// plain text and have to be kept in step with the parser and supervise() by hand.
const char* supervisor_usage() {
    return "usage: vela-sim [options]\n"
           "Runs the firmware on the simulated device; a reset starts a new boot.\n"
           "  --state DIR         persistent device state (flash, option bytes, OTP, backup SRAM, "
           "RTC)\n"
           "                      in DIR, locked for the run; without it every run starts from a\n"
           "                      fresh device (its boots share a temporary folder)\n"
           "  --until TEXT        end normally when the device log shows TEXT\n"
           "  --time-limit SECS   end normally after SECS seconds of device time (all boots)\n"
           "  --wall-limit SECS   end when device time has not advanced for SECS seconds of wall\n"
           "                      time (default 30): the device is stuck, exit status 4\n"
           "  --max-boots N       give up when the device still resets after N boots (default 10)\n"
           "  --debugger          a debugger is attached (crashes halt instead of rebooting)\n"
           "  --log FILE          also write the device log to FILE\n"
           "  --trace FILE        write a trace of what the models do, with device times, to FILE\n"
           "  --set KEY=VALUE     a model setting or fault injection (repeatable)\n"
           "  --frames DIR        a PNG of a display each time what it shows changes, into DIR\n"
           "                      (created if missing): back-US.png, front-US.png, US the device\n"
           "                      time in microseconds (all boots together)\n"
           "  --preview           draw both displays live at the top of the terminal (24-bit\n"
           "                      colour); nothing when stdout is not a terminal\n"
           "  --sd IMAGE          a memory card with this image file in the SD slot\n"
           "  --quiet             do not print the device log on the terminal\n"
           "  --log-times         start each line on the terminal with the boot's device time\n"
           "                      (seconds) at its first byte\n"
           "  --uart N=pty        bridge UART N (1 usart1, 2 usart2 (co-processor), 3 usart3,\n"
           "                      4 uart4, 5 uart5, 6 usart6 (log port)) to a new "
           "pseudo-terminal,\n"
           "                      its path printed at the start; the device's model of that peer\n"
           "                      is left out, and device time follows wall time once the link\n"
           "                      is in use (repeatable, one per port)\n"
           "  --uart N=exec:CMD   the same with CMD's standard input and output (run by /bin/sh\n"
           "                      for the whole run), e.g. --uart 2=exec:'gkermit -r'\n"
           "  --gdb[=PORT]        each boot process waits for gdb under gdbserver on PORT\n"
           "                      (default 1234): gdb -ex 'target remote :PORT' vela-sim; device\n"
           "                      time stands still while the boot is stopped; no wall limit\n"
           "  --list-settings     print every --set key: type and range, default, effect\n"
           "                      (--list-settings=markdown: the same as a Markdown table)\n"
           "  --help              print this text\n"
           "Exit status: 0 normal end (until text, time limit, nothing left to run), 1 usage or\n"
           "set-up error (also a state folder in use), 2 the device halted, 3 too many boots,\n"
           "4 wall limit, 128 + the signal number after SIGINT, SIGTERM or SIGHUP (130, 143, "
           "129).\n";
}

// Starts from fresh defaults and stops at the first error, so after false out may be half filled
// and only error is of use. When an option is repeated the last one counts, except --uart, which
// collects, and --set, which replaces only the same key.
bool parse_supervisor_args(
    int argc, const char* const* argv, SupervisorOptions& out, std::string& error) {
    out = SupervisorOptions{};
    out.boot.wall_limit_s = kDefaultWallLimitS;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            // Only the first equals sign splits, so "--set=usb.ahb_busy=always" gives the option
            // --set and the value "usb.ahb_busy=always".
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
        // Takes the text after the equals sign, or else the next argument, which is then skipped
        // by moving i. The next argument is taken whatever it looks like, even if it starts with
        // dashes.
        auto take = [&](std::string& v) {
            if (has_inline) {
                v = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        // For options without a value: "--quiet=1" is refused instead of being read as "--quiet".
        auto flag = [&] {
            if (has_inline) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            if (!flag())
                return false;
            out.help = true;
        } else if (arg == "--debugger") {
            if (!flag())
                return false;
            out.boot.debugger = true;
        } else if (arg == "--list-settings") {
            // The return with a comma, used throughout this function, sets the error text and then
            // returns false. The word markdown counts only after an equals sign; as a separate
            // argument it would be an unknown option.
            if (has_inline && value != "markdown")
                return error = "--list-settings takes no value but =markdown", false;
            out.list_settings = has_inline ? ListSettings::Markdown : ListSettings::Plain;
        } else if (arg == "--quiet") {
            if (!flag())
                return false;
            out.quiet = true;
        } else if (arg == "--state") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--state needs a folder", false;
            out.boot.state_dir = v;
        } else if (arg == "--until") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--until needs a text", false;
            out.boot.until = v;
        } else if (arg == "--time-limit") {
            if (!take(v))
                return false;
            double s = 0;
            if (!parse_number(v, s) || s <= 0)
                return error = "--time-limit needs a positive number of seconds", false;
            out.boot.time_limit_s = s;
        } else if (arg == "--wall-limit") {
            if (!take(v))
                return false;
            double s = 0;
            if (!parse_number(v, s) || s <= 0)
                return error = "--wall-limit needs a positive number of seconds", false;
            out.boot.wall_limit_s = s;
        } else if (arg == "--max-boots") {
            if (!take(v))
                return false;
            // Written straight into the options, which is fine because parse_int() changes its
            // output only on success.
            if (!parse_int(v, out.max_boots))
                return error = "--max-boots needs a whole number of 1 or more", false;
        } else if (arg == "--log") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--log needs a file", false;
            out.boot.log_file = v;
        } else if (arg == "--log-times") {
            out.boot.echo_times = true;
        } else if (arg == "--trace") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--trace needs a file", false;
            out.boot.trace_file = v;
        } else if (arg == "--frames") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--frames needs a folder", false;
            out.boot.frames_dir = v;
        } else if (arg == "--preview") {
            if (!flag())
                return false;
            out.boot.preview = true;
        } else if (arg == "--sd") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--sd needs an image file", false;
            // Just another way to set a key, so a later "--set sd.image=..." replaces it and the
            // settings check covers both.
            out.boot.settings["sd.image"] = v;
        } else if (arg == "--uart") {
            if (!take(v))
                return false;
            HostPeerSpec spec;
            if (!host_peer_parse(v, spec, error))
                return false;
            // Each port can have one peer only, so the new one is compared with all accepted
            // before it.
            for (const HostPeerSpec& other : out.uart_peers)
                if (other.port == spec.port)
                    return error = "--uart: " + spec.port + " is bridged twice", false;
            out.uart_peers.push_back(spec);
        } else if (arg == "--gdb") {
            out.gdb_port = kDefaultGdbPort;
            // The port is read only from the inline form, since a bare --gdb is valid and must not
            // swallow the argument after it.
            if (has_inline) {
                int port = 0;
                // parse_int() allows up to 1000000, so the upper end of the TCP range is tested
                // here.
                if (!parse_int(value, port) || port > 65535)
                    return error =
                               "--gdb=PORT needs a TCP port from 1 to 65535, got \"" + value + "\"",
                           false;
                out.gdb_port = port;
            }
        } else if (arg == "--set") {
            if (!take(v))
                return false;
            size_t eq = v.find('=');
            // An equals sign in first place would mean an empty key. An empty value is accepted
            // here; settings_check() looks at the settings before the first boot.
            if (eq == std::string::npos || eq == 0)
                return error = "--set needs KEY=VALUE, got \"" + v + "\"", false;
            out.boot.settings[v.substr(0, eq)] = v.substr(eq + 1);
        } else {
            // Uses the original argument, as arg has lost everything from the equals sign on.
            error = "unknown option " + std::string(argv[i]);
            return false;
        }
    }
    return true;
}

// Returns the exit status of the run and prints one summary line on each way out. What is set up
// here is held by local objects, so any return undoes it in reverse order, with the signal
// handlers going first and the state folder last.
int supervise(const SupervisorOptions& options, const BootFunction& boot, std::ostream& summary) {
    BootOptions bo = options.boot;
    bo.echo_log = !options.quiet;
    // refused before any boot process starts or any state folder is made
    std::string error = settings_check(bo.settings);
    if (!error.empty()) {
        print_summary(summary, 0, 0, end_reason_name(EndReason::Error), error);
        return kExitSetup;
    }
    StateFolder folder;
    if (!folder.open(bo.state_dir, error)) {
        print_summary(summary, 0, 0, end_reason_name(EndReason::Error), error);
        return kExitSetup;
    }
    // From here on the options name the real folder, so all boots get the same one even when it is
    // temporary.
    bo.state_dir = folder.path();
    bo.state_temporary = folder.temporary();
    if (!bo.frames_dir.empty() && !make_dirs(bo.frames_dir)) {
        print_summary(
            summary,
            0,
            0,
            "error",
            "cannot create the frames folder " + bo.frames_dir + ": " + std::strerror(errno));
        return kExitSetup;
    }
    // Escape sequences that place the cursor would only spoil a file or a pipe.
    bo.preview = bo.preview && isatty(STDOUT_FILENO);
    // the peers live for the whole run, as a real one outlives the device's resets
    struct Peers {
        std::vector<HostPeer> open;
        // Closes the peers on every return, including one where a later peer could not be opened.
        ~Peers() {
            for (HostPeer& p : open)
                host_peer_close(p);
        }
    } peers;
    for (const HostPeerSpec& spec : options.uart_peers) {
        HostPeer peer;
        if (!host_peer_open(spec, peer, error)) {
            print_summary(summary, 0, 0, "error", "--uart " + spec.port + ": " + error);
            return kExitSetup;
        }
        if (spec.kind == HostPeerSpec::Kind::Pty)
            summary << "vela-sim: " << spec.port << " is on " << peer.pty_path << "\n";
        else
            summary << "vela-sim: " << spec.port << " is on the command " << spec.command << "\n";
        summary.flush();
        // The link goes into the options that each boot receives. It is read before the peer is
        // moved into the list below.
        bo.uart_links.push_back(peer.link);
        peers.open.push_back(std::move(peer));
    }
    // one log and one trace per run: the boots append to them
    for (const std::string* file : {&bo.log_file, &bo.trace_file}) {
        if (file->empty())
            continue;
        // O_TRUNC empties the file left by an earlier run, and a path that cannot be written is
        // found before any boot has run.
        int fd = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            print_summary(
                summary, 0, 0, "error", "cannot write " + *file + ": " + std::strerror(errno));
            return kExitSetup;
        }
        close(fd);
    }
    // the boot's device time, shared with the boot process
    void* shared = mmap(
        nullptr, sizeof(BootProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        print_summary(summary, 0, 0, "error", std::string("mmap: ") + std::strerror(errno));
        return kExitSetup;
    }
    // MAP_SHARED keeps this block common to both processes after the fork. In ordinary memory the
    // child would update its own copy and the supervisor would see device time stand still.
    auto* progress = new (shared) BootProgress;
    struct Unmap {
        void* p;
        ~Unmap() { munmap(p, sizeof(BootProgress)); }
    } unmap{shared};
    // Made before the first boot process, as run_child() relies on the flag and the pipe.
    SignalScope signals;

    // Rounded to the nearest nanosecond, so 2.5 s becomes 2500000000. A limit of 0 means none.
    const Time limit = options.boot.time_limit_s > 0
                           ? static_cast<Time>(options.boot.time_limit_s * 1e9 + 0.5)
                           : 0;
    Time total = 0;
    int boots = 0;
    for (;;) {
        if (limit) {
            // The limit covers all boots together: with 10 s allowed and 4 s used, the next boot
            // gets 6 s.
            if (total >= limit) {
                print_summary(
                    summary,
                    boots,
                    total,
                    end_reason_name(EndReason::TimeLimit),
                    "device time limit reached");
                return kExitNormal;
            }
            bo.time_limit_s = static_cast<double>(limit - total) / 1e9;
        }
        ++boots;
        // Lets a boot give times that count from the start of the run, as the names of the frame
        // files do.
        bo.time_base = total;
        ChildEnd end = run_child(boot, bo, progress, options.gdb_port, summary);
        switch (end.kind) {
        case ChildEnd::Failure:
            // total holds only the boots that reported, so the failed one adds no device time.
            print_summary(summary, boots, total, "error", end.failure);
            return kExitSetup;
        case ChildEnd::Signalled:
            print_summary(
                summary, boots, total + end.device_time, "interrupted", signal_name(end.signal));
            // The shell convention for an end by signal: SIGINT is 2 and gives 130.
            return 128 + end.signal;
        case ChildEnd::WallLimit: {
            char detail[96];
            std::snprintf(
                detail,
                sizeof detail,
                "no device-time progress for %g s of wall time",
                options.boot.wall_limit_s);
            // The stopped boot did not report, so the device time it had reached is added just for
            // the summary.
            print_summary(
                summary,
                boots,
                total + end.device_time,
                end_reason_name(EndReason::WallLimit),
                detail);
            return kExitWallLimit;
        }
        case ChildEnd::Report:
            break;
        }
        const ChildReport& rep = end.report;
        total += rep.end_time;
        // The number came from another process; a value that matches no case below ends in the
        // default branch.
        EndReason reason = static_cast<EndReason>(rep.reason);
        switch (reason) {
        case EndReason::Until:
        case EndReason::TimeLimit:
        case EndReason::Idle:
            print_summary(summary, boots, total, end_reason_name(reason), rep.message);
            return kExitNormal;
        case EndReason::Halt:
            print_summary(summary, boots, total, end_reason_name(reason), rep.message);
            return kExitHalt;
        case EndReason::Reset:
            // A reset is the only reason to go round again. With max_boots at 10, the tenth boot
            // still runs and its reset ends the run.
            if (boots >= options.max_boots) {
                print_summary(summary, boots, total, "too many boots", rep.message);
                return kExitTooMany;
            }
            // Applies to the for loop, not to the switch, and so starts the next boot.
            continue;
        // Every other reason, among them an error reported by the boot, shares the exit status of
        // a failed set-up.
        default:
            print_summary(summary, boots, total, end_reason_name(EndReason::Error), rep.message);
            return kExitSetup;
        }
    }
}

// --help wins over --list-settings, and both return before a folder is made or a boot started. The
// summary goes to stderr, which keeps it apart from what is printed on stdout.
int supervisor_main(int argc, const char* const* argv) {
    SupervisorOptions o;
    std::string error;
    if (!parse_supervisor_args(argc, argv, o, error)) {
        std::cerr << "vela-sim: " << error << "\n" << supervisor_usage();
        return kExitSetup;
    }
    if (o.help) {
        std::cout << supervisor_usage();
        return kExitNormal;
    }
    if (o.list_settings != ListSettings::None) {
        print_settings(std::cout, o.list_settings);
        return kExitNormal;
    }
    return supervise(
        o, [](const BootOptions& b) { return boot_run(b); }, std::cerr);
}

} // namespace sim
