// The vela-sim program itself, run as a person would, on the product firmware.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_dir() {
    char t[] = "/tmp/vela_cli_XXXXXX";
    return mkdtemp(t) ? std::string(t) : std::string();
}

CliRun vela_sim(std::vector<std::string> args) {
    std::string dir = temp_dir();
    std::string out = dir + "/stdout", err = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string exe = VELA_SIM_PATH;
        argv.push_back(exe.data());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(99);
        execv(exe.c_str(), argv.data());
        _exit(98);
    }
    CliRun r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    // a sanitizer build adds its own notes ("==pid==WARNING: ...") to stderr
    std::istringstream lines(slurp(err));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) != 0)
            r.err += line + "\n";
    }
    return r;
}

} // namespace

TEST(VelaSimCli, UntilEndsNormallyWithTheLogOnTheTerminal) {
    CliRun r = vela_sim({"--until", "Startup complete"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Startup complete"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("vela-sim: 1 boot, device time ", 0), 0u) << r.err;
    EXPECT_NE(
        r.err.find("end: until (the device log showed \"Startup complete\")\n"), std::string::npos)
        << r.err;
}

TEST(VelaSimCli, QuietKeepsTheTerminalEmptyAndLogFileGetsTheLog) {
    std::string dir = temp_dir();
    CliRun r = vela_sim(
        {"--quiet",
         "--until",
         "Startup complete",
         "--log",
         dir + "/device.log",
         "--state",
         dir + "/st"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string log = slurp(dir + "/device.log");
    EXPECT_NE(log.find("Startup complete"), std::string::npos) << log;
    EXPECT_NE(log.find("Boot mode"), std::string::npos);
}

TEST(VelaSimCli, StateFolderCarriesTheDeviceFromOneRunToTheNext) {
    std::string dir = temp_dir() + "/device";
    CliRun first = vela_sim({"--until", "Startup complete", "--state", dir});
    CliRun second = vela_sim({"--until", "Startup complete", "--state", dir});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    // the persistent record in backup SRAM is built once, then found valid
    EXPECT_NE(first.out.find("Data was reset"), std::string::npos) << first.out;
    EXPECT_EQ(second.out.find("Data was reset"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Startup complete"), std::string::npos);
}

TEST(VelaSimCli, TimeLimitIsDeviceTime) {
    CliRun r = vela_sim({"--quiet", "--time-limit", "2.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "vela-sim: 1 boot, device time 2.500000000 s, end: time limit (device time limit "
        "reached)\n");
}

TEST(VelaSimCli, TwoRunsPrintTheSameBytes) {
    CliRun a = vela_sim({"--time-limit", "1"});
    CliRun b = vela_sim({"--time-limit", "1"});
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.out.empty());
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
}

// The state a boot leaves (flash, option bytes, backup SRAM, RTC, ...) is output too: two fresh
// devices booted alike end with the same bytes in every file.
TEST(VelaSimCli, TwoRunsLeaveTheSameStateFiles) {
    std::string a = temp_dir(), b = temp_dir();
    ASSERT_EQ(vela_sim({"--quiet", "--state", a, "--until", "Startup complete"}).status, 0);
    ASSERT_EQ(vela_sim({"--quiet", "--state", b, "--until", "Startup complete"}).status, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(a))
        names.push_back(entry.path().filename());
    EXPECT_FALSE(names.empty());
    for (const auto& name : names) {
        ASSERT_TRUE(std::filesystem::exists(b + "/" + name)) << name;
        EXPECT_EQ(slurp(a + "/" + name), slurp(b + "/" + name)) << name;
    }
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err_part;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}
class VelaSimCliStatus : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(VelaSimCliStatus, ExitStatusAndMessage) {
    ErrorCase c = GetParam();
    CliRun r = vela_sim(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.name << ": " << r.err;
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VelaSimCliStatus,
    ::testing::Values(
        ErrorCase{
            "unknown_setting", {"--quiet", "--set", "no.such=1"}, 1, "unknown setting \"no.such\""},
        ErrorCase{"unknown_option", {"--frobnicate"}, 1, "unknown option --frobnicate"},
        ErrorCase{"bad_time_limit", {"--time-limit", "-1"}, 1, "positive number"},
        ErrorCase{
            "time_limit_below_a_nanosecond",
            {"--quiet", "--time-limit", "0.0000000001"},
            1,
            "below 1 ns"},
        ErrorCase{
            "jitter_seed_not_a_number",
            {"--quiet", "--set", "cpu.jitter_seed=seven"},
            1,
            "cpu.jitter_seed needs an unsigned decimal number"},
        // a firmware that crashes at every boot (the flash latency check fails)
        ErrorCase{
            "crash_halts_with_a_debugger",
            {"--quiet", "--debugger", "--set", "flash.latency_fail=1"},
            2,
            "1 boot, device time"},
        ErrorCase{
            "crash_reboots_until_too_many_boots",
            {"--quiet", "--max-boots", "3", "--set", "flash.latency_fail=1"},
            3,
            "3 boots, device time"},
        ErrorCase{
            "state_folder_not_creatable",
            {"--quiet", "--state", "/proc/vela_no_such/state"},
            1,
            "cannot create the state folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VelaSimCli, HelpDocumentsEveryOption) {
    CliRun r = vela_sim({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* opt :
         {"--state DIR",
          "--until TEXT",
          "--time-limit SECS",
          "--max-boots N",
          "--debugger",
          "--log FILE",
          "--set KEY=VALUE",
          "--quiet",
          "--help"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
}
