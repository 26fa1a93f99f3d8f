// vela-sim's command line, restarts after resets, exit statuses and summary line.
#include "supervisor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sim {
void board_install() {}
} // namespace sim

namespace {

sim::SupervisorOptions parse_ok(std::vector<const char*> args) {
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
         "--quiet"});
    EXPECT_EQ(o.boot.state_dir, "st");
    EXPECT_EQ(o.boot.until, "Startup complete");
    EXPECT_DOUBLE_EQ(o.boot.time_limit_s, 2.5);
    EXPECT_EQ(o.max_boots, 4);
    EXPECT_TRUE(o.boot.debugger);
    EXPECT_EQ(o.boot.log_file, "out.log");
    EXPECT_EQ(o.boot.settings.at("flash.size_kib"), "2048");
    EXPECT_EQ(o.boot.settings.at("a.b"), "c=d");
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.help);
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
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimSupervisorBadArgs,
    ::testing::Values(
        BadArgs{{"--bogus"}, "unknown option --bogus"},
        BadArgs{{"--state"}, "needs a value"},
        BadArgs{{"--time-limit", "0"}, "positive"},
        BadArgs{{"--time-limit", "1s"}, "positive"},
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
    std::vector<sim::EndReason> ends;
    sim::Time per_boot = sim::kSec;
};

std::string temp_dir() {
    char t[] = "/tmp/vela_sup_XXXXXX";
    return mkdtemp(t) ? std::string(t) : std::string();
}

sim::BootFunction fake(Script s) {
    return [s](const sim::BootOptions& o) {
        std::string counter = o.state_dir + "/boots";
        int n = 0;
        {
            std::ifstream in(counter);
            in >> n;
        }
        std::ofstream(counter) << n + 1;
        std::ofstream(o.state_dir + "/limits", std::ios::app) << o.time_limit_s << "\n";
        if (!o.log_file.empty())
            std::ofstream(o.log_file, std::ios::app) << "boot " << n << "\n";
        sim::BootResult r;
        r.reason = s.ends
                       [static_cast<size_t>(n) < s.ends.size() ? static_cast<size_t>(n)
                                                               : s.ends.size() - 1];
        r.end_time = s.per_boot;
        if (o.time_limit_s > 0 && static_cast<double>(r.end_time) >= o.time_limit_s * 1e9) {
            r.reason = sim::EndReason::TimeLimit;
            r.end_time = static_cast<sim::Time>(o.time_limit_s * 1e9 + 0.5);
        }
        r.message = "boot " + std::to_string(n);
        return r;
    };
}

std::string slurp(const std::string& path) {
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
    EXPECT_EQ(slurp(o.boot.state_dir + "/boots"), std::to_string(c.boots)) << c.name;
    EXPECT_EQ(summary.str(), c.summary) << c.name;
}

using R = sim::EndReason;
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

TEST(SimSupervisorArgs, SdPutsTheImageIntoTheSettings) {
    auto o = parse_ok({"--sd", "card.img", "--set", "sd.kind=mmc"});
    EXPECT_EQ(o.boot.settings.at("sd.image"), "card.img");
    EXPECT_EQ(o.boot.settings.at("sd.kind"), "mmc");
    EXPECT_EQ(parse_ok({"--sd=other.img"}).boot.settings.at("sd.image"), "other.img");
    EXPECT_EQ(parse_ok({}).boot.settings.count("sd.image"), 0u);
    sim::SupervisorOptions bad;
    std::string err;
    const char* args[] = {"vela-sim", "--sd="};
    EXPECT_FALSE(sim::parse_supervisor_args(2, args, bad, err));
    EXPECT_NE(err.find("--sd needs an image file"), std::string::npos) << err;
}
