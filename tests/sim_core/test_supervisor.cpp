// vela-sim's command line, restarts after resets, exit statuses and summary line.
#include "supervisor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sim {
// An empty board hook, so the boots run from these tests get no devices from it.
void board_install() {}
} // namespace sim

namespace {

sim::SupervisorOptions parse_ok(std::vector<const char*> args) {
    // The parser takes arguments as main does, with the program name first. The vector is passed
    // by value, so the caller's list is not changed.
    args.insert(args.begin(), "vela-sim");
    sim::SupervisorOptions o;
    std::string err;
    EXPECT_TRUE(sim::parse_supervisor_args(static_cast<int>(args.size()), args.data(), o, err))
        << err;
    return o;
}

} // namespace

TEST(SimSupervisorArgs, EveryOptionInBothForms) {
    auto o = parse_ok(
        {"--state",
         "st",
         "--until=Startup complete",
         "--time-limit",
         "2.5",
         "--max-boots=4",
         "--debugger",
         "--log",
         "out.log",
         "--set",
         "flash.size_kib=2048",
         "--set=a.b=c=d",
         "--wall-limit=0.25",
         "--quiet"});
    EXPECT_EQ(o.boot.state_dir, "st");
    EXPECT_EQ(o.boot.until, "Startup complete");
    EXPECT_DOUBLE_EQ(o.boot.time_limit_s, 2.5);
    EXPECT_EQ(o.max_boots, 4);
    EXPECT_TRUE(o.boot.debugger);
    EXPECT_EQ(o.boot.log_file, "out.log");
    EXPECT_EQ(o.boot.settings.at("flash.size_kib"), "2048");
    // The argument is split at its first equals sign, so the value may contain more of them:
    // a.b=c=d gives the key a.b and the value c=d.
    EXPECT_EQ(o.boot.settings.at("a.b"), "c=d");
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.help);
    // An empty command line shows the defaults: ten boots, no debugger and a time limit of 0,
    // which stands for no limit.
    auto d = parse_ok({});
    EXPECT_EQ(d.max_boots, 10);
    EXPECT_FALSE(d.boot.debugger);
    EXPECT_EQ(d.boot.time_limit_s, 0);
}

struct BadArgs {
    std::vector<const char*> args;
    const char* error_part;
};
void PrintTo(const BadArgs& c, std::ostream* os) {
    for (const char* a : c.args)
        *os << a << " ";
}
class SimSupervisorBadArgs : public ::testing::TestWithParam<BadArgs> {};

TEST_P(SimSupervisorBadArgs, AreUsageErrors) {
    BadArgs c = GetParam();
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "vela-sim");
    sim::SupervisorOptions o;
    std::string err;
    EXPECT_FALSE(sim::parse_supervisor_args(static_cast<int>(args.size()), args.data(), o, err));
    // Only a part of the message is compared, so the rest of its wording may change without
    // breaking the cases.
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
}
// The number cases cover zero, a trailing unit and a fraction where a whole number is needed. A
// setting is refused both without an equals sign and with an empty key.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimSupervisorBadArgs,
    ::testing::Values(
        BadArgs{{"--bogus"}, "unknown option --bogus"},
        BadArgs{{"--state"}, "needs a value"},
        BadArgs{{"--time-limit", "0"}, "positive"},
        BadArgs{{"--time-limit", "1s"}, "positive"},
        BadArgs{{"--wall-limit", "0"}, "--wall-limit needs a positive"},
        BadArgs{{"--wall-limit"}, "needs a value"},
        BadArgs{{"--max-boots", "0"}, "whole number"},
        BadArgs{{"--max-boots", "2.5"}, "whole number"},
        BadArgs{{"--set", "novalue"}, "KEY=VALUE"},
        BadArgs{{"--set", "=v"}, "KEY=VALUE"},
        BadArgs{{"--debugger=yes"}, "takes no value"},
        BadArgs{{"positional"}, "unknown option"}));

namespace {

// A fake device: each boot reads its boot number from the state folder (like persistent state),
// and ends as the script says for that boot.
struct Script {
    // One end reason for each boot, in order. The last one repeats when there are more boots than
    // entries, so a single Reset describes a device that restarts for ever. The list must not be
    // empty.
    std::vector<sim::EndReason> ends;
    sim::Time per_boot = sim::kSec;
};

std::string temp_dir() {
    char t[] = "/tmp/vela_sup_XXXXXX";
    // The call replaces the X characters in the local array with a unique ending and creates the
    // folder. If that fails, the result is an empty string.
    return mkdtemp(t) ? std::string(t) : std::string();
}

sim::BootFunction fake(Script s) {
    return [s](const sim::BootOptions& o) {
        // The counter is a file because each boot runs in a process of its own, where a variable
        // changed by one boot would be lost to the next.
        std::string counter = o.state_dir + "/boots";
        int n = 0;
        {
            // A missing file leaves the number at 0, which marks the first boot. The inner block
            // closes the reader before the same file is rewritten.
            std::ifstream in(counter);
            in >> n;
        }
        std::ofstream(counter) << n + 1;
        // Appends the limit this boot was given, so a test can see how the supervisor shares out
        // the total.
        std::ofstream(o.state_dir + "/limits", std::ios::app) << o.time_limit_s << "\n";
        if (!o.log_file.empty())
            std::ofstream(o.log_file, std::ios::app) << "boot " << n << "\n";
        sim::BootResult r;
        // Uses the last entry once the script runs out: with one entry, boot 2 takes index 0.
        r.reason = s.ends
                       [static_cast<size_t>(n) < s.ends.size() ? static_cast<size_t>(n)
                                                               : s.ends.size() - 1];
        r.end_time = s.per_boot;
        // A limit of 0 is skipped. With 0.5 s left and a boot of 1 s, the boot ends as TimeLimit
        // at 500000000 ns. Adding 0.5 rounds the product to the nearest nanosecond instead of
        // cutting it off.
        if (o.time_limit_s > 0 && static_cast<double>(r.end_time) >= o.time_limit_s * 1e9) {
            r.reason = sim::EndReason::TimeLimit;
            r.end_time = static_cast<sim::Time>(o.time_limit_s * 1e9 + 0.5);
        }
        // The summary line shows this text in brackets, which tells the tests which boot was the
        // last.
        r.message = "boot " + std::to_string(n);
        return r;
    };
}

std::string slurp(const std::string& path) {
    // A file that cannot be opened gives an empty string, so a missing file shows up as a failed
    // comparison.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

struct RunCase {
    const char* name;
    std::vector<sim::EndReason> ends;
    int max_boots;
    // Until and idle give 0, an error gives 1, a halt gives 2 and running out of boots gives 3.
    int exit_status;
    int boots;
    const char* summary;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}
class SimSupervisorRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SimSupervisorRun, RestartsAfterResetsAndEndsWithItsStatus) {
    RunCase c = GetParam();
    sim::SupervisorOptions o;
    o.boot.state_dir = temp_dir();
    o.max_boots = c.max_boots;
    o.quiet = true;
    std::ostringstream summary;
    int status = sim::supervise(o, fake(Script{c.ends}), summary);
    EXPECT_EQ(status, c.exit_status) << c.name;
    // Reads the number of boots from the folder, independently of what the supervisor says in its
    // summary.
    EXPECT_EQ(slurp(o.boot.state_dir + "/boots"), std::to_string(c.boots)) << c.name;
    EXPECT_EQ(summary.str(), c.summary) << c.name;
}

using R = sim::EndReason;
// Boots are numbered from 0, so three boots end with boot 2. Reaching the maximum is not a failure
// in itself: a third and last boot that ends with Until gives 0, and only another Reset there
// gives too many boots.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimSupervisorRun,
    ::testing::Values(
        RunCase{
            "until_first_boot",
            {R::Until},
            10,
            0,
            1,
            "vela-sim: 1 boot, device time 1.000000000 s, end: until (boot 0)\n"},
        RunCase{
            "idle_after_two_resets",
            {R::Reset, R::Reset, R::Idle},
            10,
            0,
            3,
            "vela-sim: 3 boots, device time 3.000000000 s, end: idle (boot 2)\n"},
        RunCase{
            "halt",
            {R::Reset, R::Halt},
            10,
            2,
            2,
            "vela-sim: 2 boots, device time 2.000000000 s, end: halt (boot 1)\n"},
        RunCase{
            "too_many_boots",
            {R::Reset},
            3,
            3,
            3,
            "vela-sim: 3 boots, device time 3.000000000 s, end: too many boots (boot 2)\n"},
        RunCase{
            "last_allowed_boot_ends_normally",
            {R::Reset, R::Reset, R::Until},
            3,
            0,
            3,
            "vela-sim: 3 boots, device time 3.000000000 s, end: until (boot 2)\n"},
        RunCase{
            "simulation_error",
            {R::Error},
            10,
            1,
            1,
            "vela-sim: 1 boot, device time 1.000000000 s, end: error (boot 0)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimSupervisor, TimeLimitCoversAllBootsTogether) {
    sim::SupervisorOptions o;
    o.boot.state_dir = temp_dir();
    // Each boot uses 1 s of this, so the boots are given 2.5, 1.5 and 0.5 s. The third is cut
    // short at its limit, and the total is exactly 2.5 s.
    o.boot.time_limit_s = 2.5;
    o.quiet = true;
    std::ostringstream summary;
    int status = sim::supervise(o, fake(Script{{R::Reset}}), summary);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(o.boot.state_dir + "/limits"), "2.5\n1.5\n0.5\n");
    EXPECT_EQ(
        summary.str(), "vela-sim: 3 boots, device time 2.500000000 s, end: time limit (boot 2)\n");
}

TEST(SimSupervisor, LogFileIsStartedAfreshThenAppendedByEachBoot) {
    sim::SupervisorOptions o;
    o.boot.state_dir = temp_dir();
    o.boot.log_file = o.boot.state_dir + "/device.log";
    // Text from an earlier run, which must be gone afterwards. The fake device only appends, so
    // the emptying has to come from the supervisor, and only once, or the line of boot 0 would be
    // lost too.
    std::ofstream(o.boot.log_file) << "old run\n";
    o.quiet = true;
    std::ostringstream summary;
    EXPECT_EQ(sim::supervise(o, fake(Script{{R::Reset, R::Until}}), summary), 0);
    EXPECT_EQ(slurp(o.boot.log_file), "boot 0\nboot 1\n");
}

TEST(SimSupervisor, ABootProcessThatDiesIsASetUpError) {
    sim::SupervisorOptions o;
    o.quiet = true;
    std::ostringstream summary;
    // The boot function ends its process without handing back a result. The supervisor lives on
    // because the boot runs in a child process, and it returns its own status 1 instead of the
    // child's 7.
    int status = sim::supervise(
        o, [](const sim::BootOptions&) -> sim::BootResult { _exit(7); }, summary);
    EXPECT_EQ(status, 1);
    EXPECT_NE(summary.str().find("without a result"), std::string::npos) << summary.str();
}

TEST(SimSupervisor, HelpAndUsageErrorsThroughTheProgramEntry) {
    const char* help[] = {"vela-sim", "--help"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim::supervisor_main(2, help), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("--time-limit SECS"), std::string::npos);
    const char* bad[] = {"vela-sim", "--max-boots"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim::supervisor_main(2, bad), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--max-boots needs a value"), std::string::npos) << err;
}

namespace {

// The pid a boot process wrote to `file`, once it has stopped existing; -1 while it still exists.
pid_t gone_boot_pid(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    // Gives 0 when no pid could be read. The check also keeps zero and negative numbers from kill,
    // which would take them as process groups.
    if (pid <= 0)
        return 0;
    errno = 0;
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // has not been waited for still exists, so a positive result also shows that the supervisor
    // collected it.
    return kill(pid, 0) != 0 && errno == ESRCH ? pid : -1;
}

} // namespace

// Without --state the boots of one run share one temporary folder (what a reset keeps), and it
// is gone after the run.
TEST(SimSupervisor, BootsWithoutAStateFolderShareATemporaryOneRemovedAtTheEnd) {
    // Kept in a folder of its own, because the shared one is expected to be deleted before the
    // record is read.
    const std::string record = temp_dir() + "/folders";
    sim::SupervisorOptions o;
    o.quiet = true;
    auto counting = fake(Script{{R::Reset, R::Reset, R::Until}});
    std::ostringstream summary;
    int status = sim::supervise(
        o,
        [&](const sim::BootOptions& b) {
            // Notes the folder each boot receives, then passes the call on to the fake device. It
            // must go through a file, as the boots do not share memory with the test.
            std::ofstream(record, std::ios::app) << b.state_dir << "\n";
            return counting(b);
        },
        summary);
    EXPECT_EQ(status, 0);
    // the third boot read the counter the first two left
    EXPECT_EQ(summary.str(), "vela-sim: 3 boots, device time 3.000000000 s, end: until (boot 2)\n");
    std::istringstream lines(slurp(record));
    std::vector<std::string> folders;
    for (std::string line; std::getline(lines, line);)
        folders.push_back(line);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_FALSE(folders[0].empty());
    EXPECT_EQ(folders[1], folders[0]);
    EXPECT_EQ(folders[2], folders[0]);
    // The folder has to outlive every reset but not the run. The equal names above show the first
    // half, and this check shows the second.
    EXPECT_FALSE(std::filesystem::exists(folders[0])) << folders[0];
}

TEST(SimSupervisor, ALockedStateFolderIsRefusedBeforeAnyBoot) {
    sim::SupervisorOptions o;
    o.quiet = true;
    o.boot.state_dir = temp_dir();
    int fd = open((o.boot.state_dir + "/vela-sim.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, not to the process, so a second open of the same file is
    // refused even when it comes from the same program.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    std::ostringstream summary;
    EXPECT_EQ(sim::supervise(o, fake(Script{{R::Until}}), summary), 1);
    EXPECT_EQ(
        summary.str(),
        "vela-sim: 0 boots, device time 0.000000000 s, end: error (the state folder " +
            o.boot.state_dir + " is in use by another vela-sim)\n");
    // The fake device creates this file at its first boot, so its absence shows that the refusal
    // came before any boot started.
    EXPECT_FALSE(std::filesystem::exists(o.boot.state_dir + "/boots")) << "a boot ran";
    close(fd); // the lock goes with it: the next run may use the folder
    std::ostringstream again;
    EXPECT_EQ(sim::supervise(o, fake(Script{{R::Until}}), again), 0) << again.str();
}

// The name must be spelled as in the summary line. The status is 128 plus the signal number, so
// SIGINT (2) gives 130 and SIGTERM (15) gives 143.
struct SignalCase {
    const char* name;
    int signal;
    int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}
class SimSupervisorSignal : public ::testing::TestWithParam<SignalCase> {};

// The boot process signals the supervisor and then waits for ever: the supervisor ends it, and
// says so in its summary line.
TEST_P(SimSupervisorSignal, EndsTheBootProcessAndPrintsTheSummary) {
    SignalCase c = GetParam();
    const std::string pid_file = temp_dir() + "/boot.pid";
    sim::SupervisorOptions o;
    o.quiet = true;
    std::ostringstream summary;
    int status = sim::supervise(
        o,
        [&](const sim::BootOptions&) -> sim::BootResult {
            // The stream is closed at the end of the statement, so the pid is in the file before
            // the signal is sent and this process can be ended.
            std::ofstream(pid_file) << getpid();
            kill(getppid(), c.signal);
            // A single pause would return after a handled signal, so the loop keeps the process
            // waiting until it is ended from outside.
            for (;;)
                pause();
        },
        summary);
    EXPECT_EQ(status, c.status);
    // Device time is zero because the boot was ended before it could report a result, though it
    // still counts as one boot.
    EXPECT_EQ(
        summary.str(),
        std::string("vela-sim: 1 boot, device time 0.000000000 s, end: interrupted (") + c.name +
            ")\n");
    EXPECT_GT(gone_boot_pid(pid_file), 0) << "the boot process is still there";
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimSupervisorSignal,
    ::testing::Values(
        SignalCase{"SIGINT", SIGINT, 130},
        SignalCase{"SIGTERM", SIGTERM, 143},
        SignalCase{"SIGHUP", SIGHUP, 129}),
    [](const auto& info) { return std::string(info.param.name); });

// The one test bound to the wall clock. A firmware flow runs 5 ms of device time, writes more
// log than its terminal holds while nobody reads the terminal for 0.4 s (held up by the host, not
// stuck), then spins on a plain variable, so device time stops: the run ends 0.2 s later.
TEST(SimSupervisor, NoDeviceTimeProgressEndsAtTheWallLimit) {
    const std::string pid_file = temp_dir() + "/boot.pid";
    sim::SupervisorOptions o;
    // Half the 0.4 s during which nobody reads the terminal, so counting that delay as a
    // standstill would end the run too early.
    o.boot.wall_limit_s = 0.2;
    std::ostringstream summary;
    const auto start = std::chrono::steady_clock::now();
    int status = sim::supervise(
        o,
        [&](const sim::BootOptions& b) {
            std::ofstream(pid_file) << getpid();
            int terminal[2];
            // Puts a pipe in place of standard output, in the boot process only. The original
            // write end is closed next, as standard output now refers to it.
            if (pipe(terminal) != 0 || dup2(terminal[1], STDOUT_FILENO) < 0)
                _exit(90);
            close(terminal[1]);
            // Starts reading after 0.4 s and then empties the pipe, which frees the blocked
            // writer. It is detached because the boot process is ended from outside and could not
            // join it.
            std::thread([fd = terminal[0]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                char buf[4096];
                while (read(fd, buf, sizeof buf) > 0) {
                }
            }).detach();
            sim::BootOptions run = b;
            // The flow to run is set on a copy of the options, so the limits chosen by the
            // supervisor stay in force.
            run.entry = [] {
                sim::consume(5 * sim::kMs);
                const std::string lines(256 * 1024, 'x'); // a pipe holds 64 KiB
                sim::log_output(lines.data(), lines.size());
                // Volatile keeps the loop as real work. It makes no simulator call, so device time
                // stands still while the processor is busy.
                volatile unsigned spins = 0;
                for (;;)
                    spins = spins + 1;
            };
            return sim::boot_run(run);
        },
        summary);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 4);
    // Searching backwards from position 0 tests for a prefix. The digits after 5 ms are left open,
    // since the run may use a little more device time than the explicit 5 ms.
    EXPECT_EQ(summary.str().rfind("vela-sim: 1 boot, device time 0.00500", 0), 0u) << summary.str();
    EXPECT_NE(
        summary.str().find(
            " s, end: wall limit (no device-time progress for 0.2 s of wall time)\n"),
        std::string::npos)
        << summary.str();
    // A limit that also counted the blocked output would have ended the run after about 0.2 s.
    EXPECT_GE(took, 0.4) << "ended while the terminal held the device up";
    EXPECT_GT(gone_boot_pid(pid_file), 0) << "the boot process is still there";
}

TEST(SimSupervisorArgs, SdPutsTheImageIntoTheSettings) {
    auto o = parse_ok({"--sd", "card.img", "--set", "sd.kind=mmc"});
    // The option is stored as an ordinary setting, next to those given with --set, and the key is
    // absent when the option is not used.
    EXPECT_EQ(o.boot.settings.at("sd.image"), "card.img");
    EXPECT_EQ(o.boot.settings.at("sd.kind"), "mmc");
    EXPECT_EQ(parse_ok({"--sd=other.img"}).boot.settings.at("sd.image"), "other.img");
    EXPECT_EQ(parse_ok({}).boot.settings.count("sd.image"), 0u);
    sim::SupervisorOptions bad;
    std::string err;
    // The equals form with nothing after it does supply a value, but an empty one, and that is
    // refused with a message of its own.
    const char* args[] = {"vela-sim", "--sd="};
    EXPECT_FALSE(sim::parse_supervisor_args(2, args, bad, err));
    EXPECT_NE(err.find("--sd needs an image file"), std::string::npos) << err;
}
