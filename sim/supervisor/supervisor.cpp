#include "supervisor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace sim {
namespace {

bool parse_number(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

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
    int reason = static_cast<int>(EndReason::Error);
    Time end_time = 0;
    std::string message;
};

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

bool run_child(
    const BootFunction& boot,
    const BootOptions& options,
    ChildReport& report,
    std::string& failure) {
    int fds[2];
    if (pipe(fds) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        BootResult r = boot(options);
        std::fflush(stdout);
        int32_t reason = static_cast<int32_t>(r.reason);
        uint64_t t = r.end_time;
        uint32_t len = static_cast<uint32_t>(r.message.size());
        bool ok = write_all(fds[1], &reason, sizeof reason) && write_all(fds[1], &t, sizeof t) &&
                  write_all(fds[1], &len, sizeof len) && write_all(fds[1], r.message.data(), len);
        // no exit handlers: the boot's firmware state is simply dropped with the process
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    constexpr size_t kHead = sizeof(int32_t) + sizeof(uint64_t) + sizeof(uint32_t);
    if (data.size() < kHead) {
        if (WIFSIGNALED(status)) {
            failure = "the boot process died (signal " + std::to_string(WTERMSIG(status)) + ")";
        } else {
            failure = "the boot process ended without a result (status " +
                      std::to_string(WEXITSTATUS(status)) + ")";
        }
        return false;
    }
    int32_t reason;
    uint64_t t;
    uint32_t len;
    std::memcpy(&reason, data.data(), sizeof reason);
    std::memcpy(&t, data.data() + sizeof reason, sizeof t);
    std::memcpy(&len, data.data() + sizeof reason + sizeof t, sizeof len);
    report.reason = reason;
    report.end_time = t;
    report.message = data.substr(kHead, len);
    return true;
}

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

void print_summary(
    std::ostream& out, int boots, Time total, const std::string& end, const std::string& message) {
    out << "vela-sim: " << boots << (boots == 1 ? " boot" : " boots") << ", device time "
        << seconds(total) << ", end: " << end;
    if (!message.empty())
        out << " (" << message << ")";
    out << "\n";
    out.flush();
}

} // namespace

const char* supervisor_usage() {
    return "usage: vela-sim [options]\n"
           "Runs the firmware on the simulated device; a reset starts a new boot.\n"
           "  --state DIR         persistent device state (flash, option bytes, OTP, backup SRAM, "
           "RTC)\n"
           "                      in DIR; without it every run starts from a fresh device\n"
           "  --until TEXT        end normally when the device log shows TEXT\n"
           "  --time-limit SECS   end normally after SECS seconds of device time (all boots)\n"
           "  --max-boots N       give up when the device still resets after N boots (default 10)\n"
           "  --debugger          a debugger is attached (crashes halt instead of rebooting)\n"
           "  --log FILE          also write the device log to FILE\n"
           "  --set KEY=VALUE     a model setting or fault injection (repeatable)\n"
           "  --sd IMAGE          a memory card with this image file in the SD slot\n"
           "  --quiet             do not print the device log on the terminal\n"
           "  --help              print this text\n"
           "Exit status: 0 normal end (until text, time limit, nothing left to run), 1 usage or\n"
           "set-up error, 2 the device halted, 3 too many boots.\n";
}

bool parse_supervisor_args(
    int argc, const char* const* argv, SupervisorOptions& out, std::string& error) {
    out = SupervisorOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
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
        } else if (arg == "--max-boots") {
            if (!take(v))
                return false;
            if (!parse_int(v, out.max_boots))
                return error = "--max-boots needs a whole number of 1 or more", false;
        } else if (arg == "--log") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--log needs a file", false;
            out.boot.log_file = v;
        } else if (arg == "--sd") {
            if (!take(v))
                return false;
            if (v.empty())
                return error = "--sd needs an image file", false;
            out.boot.settings["sd.image"] = v;
        } else if (arg == "--set") {
            if (!take(v))
                return false;
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                return error = "--set needs KEY=VALUE, got \"" + v + "\"", false;
            out.boot.settings[v.substr(0, eq)] = v.substr(eq + 1);
        } else {
            error = "unknown option " + std::string(argv[i]);
            return false;
        }
    }
    return true;
}

int supervise(const SupervisorOptions& options, const BootFunction& boot, std::ostream& summary) {
    BootOptions bo = options.boot;
    bo.echo_log = !options.quiet;
    if (!bo.log_file.empty()) {
        // one log per run: the boots append to it
        int fd = open(bo.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            print_summary(
                summary,
                0,
                0,
                "error",
                "cannot write " + bo.log_file + ": " + std::strerror(errno));
            return kExitSetup;
        }
        close(fd);
    }
    const Time limit = options.boot.time_limit_s > 0
                           ? static_cast<Time>(options.boot.time_limit_s * 1e9 + 0.5)
                           : 0;
    Time total = 0;
    int boots = 0;
    for (;;) {
        if (limit) {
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
        ChildReport rep;
        std::string failure;
        if (!run_child(boot, bo, rep, failure)) {
            print_summary(summary, boots, total, "error", failure);
            return kExitSetup;
        }
        total += rep.end_time;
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
            if (boots >= options.max_boots) {
                print_summary(summary, boots, total, "too many boots", rep.message);
                return kExitTooMany;
            }
            continue;
        default:
            print_summary(summary, boots, total, end_reason_name(EndReason::Error), rep.message);
            return kExitSetup;
        }
    }
}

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
    return supervise(
        o, [](const BootOptions& b) { return boot_run(b); }, std::cerr);
}

} // namespace sim
