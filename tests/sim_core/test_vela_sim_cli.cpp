// The vela-sim program itself, run as a person would, on the product firmware.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

using Env = std::vector<std::pair<std::string, std::string>>;

// stderr without the sanitizer's own notes ("==pid==WARNING: ...")
std::string without_sanitizer_notes(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) != 0)
            kept += line + "\n";
    }
    return kept;
}

CliRun vela_sim(std::vector<std::string> args, const Env& env = {}) {
    std::string dir = temp_dir();
    std::string out = dir + "/stdout", err = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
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
    r.err = without_sanitizer_notes(slurp(err));
    std::filesystem::remove_all(dir);
    return r;
}

// A vela-sim left running (no end condition) whose terminal output the test reads as it comes.
class RunningSim {
  public:
    explicit RunningSim(std::vector<std::string> args, const Env& env = {}) {
        err_file_ = temp_dir() + "/stderr";
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            std::string exe = VELA_SIM_PATH;
            argv.push_back(exe.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (!freopen(err_file_.c_str(), "w", stderr))
                _exit(99);
            execv(exe.c_str(), argv.data());
            _exit(98);
        }
        close(fds[1]);
        out_fd_ = fds[0];
    }
    ~RunningSim() {
        if (pid_ > 0 && !finished_) {
            for (pid_t child : children()) // a failed test leaves no device running
                kill(child, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0)
            close(out_fd_);
    }
    pid_t pid() const { return pid_; }
    // Reads the terminal output until it shows `text` (false at its end without it).
    bool wait_for(const std::string& text) {
        char buf[4096];
        while (out_.find(text) == std::string::npos) {
            ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            out_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The processes whose parent is this vela-sim (its boot process).
    std::vector<pid_t> children() const {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string stat = slurp(entry.path().string() + "/stat");
            size_t close_paren = stat.rfind(')');
            if (close_paren == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close_paren + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == pid_)
                found.push_back(std::stoi(name));
        }
        return found;
    }
    // Waits for vela-sim to end: its exit status (-1: killed by a signal) and stderr.
    int finish(std::string& err) {
        int st = 0;
        waitpid(pid_, &st, 0);
        finished_ = true;
        err = without_sanitizer_notes(slurp(err_file_));
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool finished_ = false;
    std::string out_, err_file_;
};

bool gone(pid_t pid) {
    errno = 0;
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// name -> contents of the files of a state folder (the lock file left out)
std::map<std::string, std::string> folder_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        if (name != "vela-sim.lock")
            files[name] = slurp(entry.path());
    }
    return files;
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

// Each line on the terminal starts with the device time of its first byte; the log file keeps
// the plain lines. The log port runs at 230400 baud with 10-bit frames, so a line cannot start
// before the line ahead of it has had that many frame times on the wire (less 1 % for the
// divider's rounding of the rate).
TEST(VelaSimCli, LogTimesStampEachLineOnTheTerminalWithItsDeviceTime) {
    std::string dir = temp_dir();
    CliRun r =
        vela_sim({"--log-times", "--until", "Startup complete", "--log", dir + "/device.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream stamped(r.out), plain(slurp(dir + "/device.log"));
    std::string line, want;
    double last_at = -1;
    size_t last_bytes = 0, lines = 0;
    while (std::getline(plain, want)) {
        ASSERT_TRUE(std::getline(stamped, line)) << "the terminal has fewer lines than the file";
        const size_t space = line.find(' ');
        ASSERT_EQ(space, 11u) << line; // "S.NNNNNNNNN "
        EXPECT_EQ(line[1], '.') << line;
        EXPECT_EQ(line.substr(space + 1), want);
        const double at = std::stod(line.substr(0, space));
        if (last_at >= 0) {
            EXPECT_GE(at - last_at, double(last_bytes) * 10 / 230400 * 0.99) << line;
        }
        last_at = at;
        last_bytes = want.size() + 1; // with its line feed
        ++lines;
    }
    EXPECT_FALSE(std::getline(stamped, line)) << "an extra line on the terminal: " << line;
    EXPECT_GT(lines, 5u);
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
            "cpu.jitter_seed must be an unsigned decimal number, not \"seven\""},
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

// --list-settings: one row per key ("KEY TYPE DEFAULT EFFECT ...", the type one word).
struct ListedSetting {
    std::string key, type, fallback;
};

std::vector<ListedSetting> listed_settings() {
    CliRun r = vela_sim({"--list-settings"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ListedSetting> out;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line); // the header
    EXPECT_EQ(line.rfind("key ", 0), 0u) << line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        ListedSetting s;
        words >> s.key >> s.type >> s.fallback;
        std::string effect;
        std::getline(words, effect);
        EXPECT_FALSE(effect.empty()) << "no effect given for " << s.key;
        out.push_back(s);
    }
    return out;
}

// "A..B" in decimal or 0x hex
std::pair<unsigned long long, unsigned long long> range_of(const std::string& type) {
    size_t colon = type.find(':'), dots = type.find("..");
    size_t slash = type.find('/');
    return {
        std::stoull(type.substr(colon + 1, dots - colon - 1), nullptr, 0),
        std::stoull(
            type.substr(dots + 2, slash == std::string::npos ? slash : slash - dots - 2),
            nullptr,
            0)};
}

std::string above(unsigned long long max, bool hex) {
    if (max == ~0ull)
        return hex ? "0x10000000000000000" : "18446744073709551616";
    char b[32];
    std::snprintf(b, sizeof b, hex ? "0x%llX" : "%llu", max + 1);
    return b;
}

// Values each kind must refuse; an unknown kind fails the test so that it gets its own.
std::vector<std::string> bad_values(const std::string& type) {
    const std::string kind = type.substr(0, type.find(':'));
    if (kind == "flag")
        return {"2", "yes", ""};
    if (kind == "path")
        return {""};
    if (kind == "text")
        return {"", "?"};
    if (kind == "enum")
        return {"nosuch", "", type.substr(5, type.find('|') - 5) + "x"};
    if (kind == "int" || kind == "hex" || kind == "decimal") {
        auto [min, max] = range_of(type);
        std::vector<std::string> v = {"abc", "-1", " 1", above(max, kind == "hex")};
        if (min > 0)
            v.push_back(std::to_string(min - 1));
        if (type.find('/') != std::string::npos)
            v.push_back(std::to_string(min + 1));
        if (kind == "decimal")
            v.push_back("0x1");
        return v;
    }
    if (kind == "hexbytes") {
        auto [min, max] = range_of(type);
        std::string too_long;
        for (unsigned long long i = 0; i <= max; ++i)
            too_long += "A5";
        std::vector<std::string> v = {"xyz", "ABC", too_long};
        if (min > 1)
            v.push_back(std::string(2 * (min - 1), '0'));
        return v;
    }
    if (kind == "pair") {
        auto [min, max] = range_of(type);
        return {"5", "a:b", "1:" + above(max, true), ""};
    }
    ADD_FAILURE() << "no bad values for the type " << type;
    return {};
}

// Every key vela-sim lists is refused with a bad value before any boot: exit status 1 and one
// line naming the key, the value and what is allowed.
TEST(VelaSimCli, EveryListedSettingRefusesBadValuesBeforeTheFirstBoot) {
    const std::vector<ListedSetting> all = listed_settings();
    ASSERT_FALSE(all.empty());
    for (const ListedSetting& s : all) {
        for (const std::string& bad : bad_values(s.type)) {
            const std::string what = s.key + "=" + bad + " (" + s.type + ")";
            CliRun r = vela_sim({"--quiet", "--set", s.key + "=" + bad});
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
            EXPECT_EQ(
                r.err.rfind("vela-sim: 0 boots, device time 0.000000000 s, end: error (", 0), 0u)
                << what << ": " << r.err;
            EXPECT_NE(r.err.find("(" + s.key + " must be "), std::string::npos)
                << what << ": " << r.err;
            EXPECT_NE(r.err.find(", not \"" + bad + "\")\n"), std::string::npos)
                << what << ": " << r.err;
            EXPECT_TRUE(r.out.empty()) << what << ": " << r.out;
        }
    }
}

TEST(VelaSimCli, ABadSettingCreatesNoStateFolder) {
    std::string dir = temp_dir();
    CliRun r = vela_sim({"--quiet", "--state", dir + "/new", "--set", "coproc.boot_ms=abc"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(
        r.err,
        "vela-sim: 0 boots, device time 0.000000000 s, end: error (coproc.boot_ms must be a number "
        "from 0 to 4294967295, not \"abc\")\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
    std::filesystem::remove_all(dir);
}

TEST(VelaSimCli, AnUnknownKeyIsRefusedOnOneLineBeforeTheFirstBoot) {
    CliRun r = vela_sim({"--quiet", "--set", "coproc.boot_ms=5", "--set", "coproc.bootms=5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "vela-sim: 0 boots, device time 0.000000000 s, end: error (unknown setting "
        "\"coproc.bootms\" (in coproc.bootms=5): vela-sim --list-settings lists the known "
        "ones)\n");
}

// The README's settings table is --list-settings=markdown, row for row.
TEST(VelaSimCli, ReadmeSettingsTableIsTheListedOne) {
    CliRun r = vela_sim({"--list-settings=markdown"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string readme = slurp(VELA_SOURCE_DIR "/README.md");
    const std::string heading = "### Settings and faults on demand (`--set KEY=VALUE`)\n\n";
    size_t from = readme.find(heading);
    ASSERT_NE(from, std::string::npos) << "README.md has no settings section";
    from += heading.size();
    size_t to = readme.find("\n\n", from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(readme.substr(from, to + 1 - from), r.out)
        << "regenerate the table with: vela-sim --list-settings=markdown";
}

TEST(VelaSimCli, HelpDocumentsEveryOption) {
    CliRun r = vela_sim({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* opt :
         {"--state DIR",
          "--until TEXT",
          "--time-limit SECS",
          "--wall-limit SECS",
          "--max-boots N",
          "--debugger",
          "--log FILE",
          "--log-times",
          "--set KEY=VALUE",
          "--list-settings",
          "--quiet",
          "--uart N=pty",
          "--uart N=exec:CMD",
          "--gdb[=PORT]",
          "--help"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
}

struct UartArgCase {
    const char* name;
    std::vector<std::string> args;
    const char* first_line; // of stderr
};
void PrintTo(const UartArgCase& c, std::ostream* os) {
    *os << c.name;
}
class VelaSimCliPeerArgs : public ::testing::TestWithParam<UartArgCase> {};

TEST_P(VelaSimCliPeerArgs, AreRefusedOnOneLineBeforeAnyBoot) {
    const UartArgCase& c = GetParam();
    CliRun r = vela_sim(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
    EXPECT_EQ(r.err.find(", device time "), std::string::npos) << "no boot ran: " << r.err;
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VelaSimCliPeerArgs,
    ::testing::Values(
        UartArgCase{
            "port_7",
            {"--uart", "7=pty"},
            "vela-sim: --uart needs N=pty or N=exec:CMD with N a port 1 to 6 (usart1, usart2, "
            "usart3, uart4, uart5, usart6), got \"7=pty\""},
        UartArgCase{
            "no_port",
            {"--uart=pty"},
            "vela-sim: --uart needs N=pty or N=exec:CMD with N a port 1 to 6 (usart1, usart2, "
            "usart3, uart4, uart5, usart6), got \"pty\""},
        UartArgCase{
            "unknown_peer",
            {"--uart", "2=tcp:4000"},
            "vela-sim: --uart 2=tcp:4000: the peer is pty or exec:CMD, not \"tcp:4000\""},
        UartArgCase{
            "exec_without_command",
            {"--uart", "uart4=exec: "},
            "vela-sim: --uart uart4=exec: : exec: needs a command"},
        UartArgCase{
            "port_bridged_twice",
            {"--uart", "2=pty", "--uart", "usart2=exec:cat"},
            "vela-sim: --uart: usart2 is bridged twice"},
        UartArgCase{"no_value", {"--uart"}, "vela-sim: --uart needs a value"},
        UartArgCase{
            "gdb_port_0",
            {"--gdb=0"},
            "vela-sim: --gdb=PORT needs a TCP port from 1 to 65535, got \"0\""},
        UartArgCase{
            "gdb_port_too_high",
            {"--gdb=65536"},
            "vela-sim: --gdb=PORT needs a TCP port from 1 to 65535, got \"65536\""},
        UartArgCase{
            "gdb_port_not_a_number",
            {"--gdb=x1"},
            "vela-sim: --gdb=PORT needs a TCP port from 1 to 65535, got \"x1\""}),
    [](const ::testing::TestParamInfo<UartArgCase>& i) { return std::string(i.param.name); });

// The log port bridged to a command: it gets the port's bytes as they leave the wire (the same
// that the log file keeps), and once it has ended the rest of the run goes on without it.
TEST(VelaSimCli, LogPortBridgedToACommandGetsTheLogBytes) {
    std::string dir = temp_dir();
    const std::string got = dir + "/peer.out", log = dir + "/log.txt";
    CliRun r = vela_sim(
        {"--quiet", "--time-limit", "0.3", "--log", log, "--uart", "6=exec:head -c 120 >" + got});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find("vela-sim: usart6 is on the command head -c 120 >" + got + "\n"),
        std::string::npos)
        << r.err;
    const std::string text = slurp(log);
    ASSERT_GE(text.size(), 120u);
    EXPECT_EQ(slurp(got), text.substr(0, 120));
    std::filesystem::remove_all(dir);
}

TEST(VelaSimCli, PtyBridgePrintsItsPathAtTheStart) {
    CliRun r = vela_sim({"--quiet", "--time-limit", "0.01", "--uart", "1=pty"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "vela-sim: usart1 is on /dev/pts/";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    const std::string rest = r.err.substr(head.size(), r.err.find('\n') - head.size());
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(rest.find_first_not_of("0123456789"), std::string::npos) << rest;
}

// The boot process is killed right after each step of creating the state files of a new folder
// (six steps per file); the run after it must end with exactly the files of a run that was never
// interrupted: no half-made file is taken for the device's memory.
TEST(VelaSimCli, AKillAtAnyStepOfStateCreationLeavesNoFolderTakenWithWrongContents) {
    // The files are made before the firmware starts; a millisecond of it is enough to compare.
    const std::vector<std::string> boot = {"--quiet", "--time-limit", "0.001", "--state"};
    auto run = [&](const std::string& dir, const Env& env = {}) {
        std::vector<std::string> args = boot;
        args.push_back(dir);
        return vela_sim(args, env);
    };
    const std::string base = temp_dir();
    ASSERT_EQ(run(base + "/reference").status, 0);
    const auto reference = folder_files(base + "/reference");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : reference)
        names.push_back(name);
    ASSERT_EQ(
        names,
        (std::vector<std::string>{
            "bkpsram.bin",
            "bkpsram_bren.bin",
            "flash.bin",
            "flash_info.bin",
            "flash_options.bin",
            "rcc_bdcr.bin",
            "rtc.bin"}));
    int kills = 0;
    for (int k = 1; k <= 200; ++k) {
        const std::string dir = base + "/k" + std::to_string(k);
        CliRun killed = run(dir, {{"VELA_SIM_KILL_AT_STATE_STEP", std::to_string(k)}});
        if (killed.status == 0)
            break; // fewer steps than k: the boot was not killed
        ++kills;
        ASSERT_EQ(killed.status, 1) << k << ": " << killed.err;
        ASSERT_NE(killed.err.find("the boot process died (signal 9)"), std::string::npos)
            << k << ": " << killed.err;
        CliRun next = run(dir);
        ASSERT_EQ(next.status, 0) << "after a kill at step " << k << ": " << next.err;
        auto files = folder_files(dir);
        ASSERT_EQ(files.size(), reference.size()) << "after a kill at step " << k;
        for (const auto& [name, bytes] : reference) {
            ASSERT_TRUE(files.count(name)) << name << " after a kill at step " << k;
            EXPECT_TRUE(files[name] == bytes) << name << " after a kill at step " << k;
        }
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(kills, 6 * static_cast<int>(reference.size()));
    std::filesystem::remove_all(base);
}

struct CutCase {
    const char* name;
    const char* file;
    long size; // the file's new size
    const char* expected;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}
class VelaSimCliStateFile : public ::testing::TestWithParam<CutCase> {};

// A state file of the wrong size is refused by name and left as it is, never re-created.
TEST_P(VelaSimCliStateFile, OfTheWrongSizeIsAnErrorNamingIt) {
    CutCase c = GetParam();
    const std::string dir = temp_dir();
    ASSERT_EQ(vela_sim({"--quiet", "--until", "Startup complete", "--state", dir}).status, 0);
    const std::string path = dir + "/" + c.file;
    std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));
    auto before = folder_files(dir);
    CliRun r = vela_sim({"--quiet", "--until", "Startup complete", "--state", dir});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("state file " + path + " holds " + c.expected), std::string::npos)
        << r.err;
    EXPECT_TRUE(folder_files(dir) == before) << "the folder changed";
    std::filesystem::remove_all(dir);
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VelaSimCliStateFile,
    ::testing::Values(
        CutCase{
            "flash_cut_to_2_MiB",
            "flash.bin",
            2 << 20,
            "2097152 bytes where the device has 4194304"},
        CutCase{
            "backup_sram_one_byte_long",
            "bkpsram.bin",
            2049,
            "2049 bytes where the device has 2048"},
        CutCase{"rtc_empty", "rtc.bin", 0, "0 bytes where the device has"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProvisionCase {
    const char* name;
    std::vector<std::string> first;  // settings of the run that made the folder
    std::vector<std::string> second; // settings of the next run
    const char* refused;             // the setting named in the refusal, or null: accepted
};
void PrintTo(const ProvisionCase& c, std::ostream* os) {
    *os << c.name;
}
class VelaSimCliProvisioning : public ::testing::TestWithParam<ProvisionCase> {};

TEST_P(VelaSimCliProvisioning, ThatWouldChangeAFolderHoldingADeviceIsRefused) {
    ProvisionCase c = GetParam();
    const std::string dir = temp_dir();
    auto run = [&](const std::vector<std::string>& settings) {
        std::vector<std::string> args = {"--quiet", "--until", "Startup complete", "--state", dir};
        for (const auto& kv : settings) {
            args.push_back("--set");
            args.push_back(kv);
        }
        return vela_sim(args);
    };
    ASSERT_EQ(run(c.first).status, 0);
    auto before = folder_files(dir);
    CliRun r = run(c.second);
    if (!c.refused) {
        EXPECT_EQ(r.status, 0) << r.err;
        std::filesystem::remove_all(dir);
        return;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find(
            std::string("setting ") + c.refused +
            " would change the device already in the state folder " + dir + ";"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(folder_files(dir) == before) << "the refused run changed the folder";
    std::filesystem::remove_all(dir);
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VelaSimCliProvisioning,
    ::testing::Values(
        ProvisionCase{"smaller_flash", {}, {"flash.size_kib=2048"}, "flash.size_kib=2048"},
        ProvisionCase{
            "larger_flash",
            {"flash.size_kib=2048"},
            {"flash.size_kib=4096"},
            "flash.size_kib=4096"},
        ProvisionCase{
            "another_uid", {}, {"uid=00112233445566778899AABB"}, "uid=00112233445566778899AABB"},
        ProvisionCase{"an_otp_block", {}, {"otp.block.3=A5"}, "otp.block.3=A5"},
        // a second setting that changes nothing does not excuse the one that does
        ProvisionCase{
            "named_among_others",
            {"flash.size_kib=2048"},
            {"flash.size_kib=2048", "flash.size_word=0xFFFF"},
            "flash.size_word=0xFFFF"},
        ProvisionCase{"same_size_as_made", {}, {"flash.size_kib=4096"}, nullptr},
        ProvisionCase{
            "settings_it_was_made_with",
            {"flash.size_kib=2048", "uid=00112233445566778899AABB"},
            {"flash.size_kib=2048", "uid=00112233445566778899AABB"},
            nullptr},
        ProvisionCase{"no_settings", {"flash.size_kib=2048"}, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A second vela-sim on the folder of a running one is refused; SIGTERM then ends the first with
// its summary line and its boot process, and releases the folder.
TEST(VelaSimCli, ALockedStateFolderThenSigterm) {
    const std::string dir = temp_dir() + "/device";
    RunningSim first({"--state", dir});
    ASSERT_TRUE(first.wait_for("Startup complete"));
    std::vector<pid_t> boot = first.children();
    ASSERT_EQ(boot.size(), 1u);
    auto files = folder_files(dir);

    CliRun second = vela_sim({"--quiet", "--time-limit", "1", "--state", dir});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(
        second.err,
        "vela-sim: 0 boots, device time 0.000000000 s, end: error (the state folder " + dir +
            " is in use by another vela-sim)\n");

    ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
    std::string err;
    EXPECT_EQ(first.finish(err), 143);
    // a new folder is a new part: its first boot resets through the option-byte load
    EXPECT_EQ(err.rfind("vela-sim: 2 boots, device time ", 0), 0u) << err;
    EXPECT_NE(err.find(" s, end: interrupted (SIGTERM)\n"), std::string::npos) << err;
    EXPECT_TRUE(gone(boot[0])) << "boot process " << boot[0] << " left behind";

    CliRun third = vela_sim({"--quiet", "--until", "Startup complete", "--state", dir});
    EXPECT_EQ(third.status, 0) << third.err;
}

// Killed outright, vela-sim cannot clean up: its boot process still dies with it.
TEST(VelaSimCli, TheBootProcessDiesWithAKilledSupervisor) {
    const std::string tmp = temp_dir(); // for the temporary state folder it leaves
    RunningSim sim({}, {{"TMPDIR", tmp}});
    ASSERT_TRUE(sim.wait_for("Startup complete"));
    std::vector<pid_t> boot = sim.children();
    ASSERT_EQ(boot.size(), 1u);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, boot[0], 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    ASSERT_EQ(kill(sim.pid(), SIGKILL), 0);
    std::string err;
    EXPECT_EQ(sim.finish(err), -1);
    // the pid file descriptor becomes readable when the process ends; the timeout only keeps a
    // failing test from hanging
    pollfd p{pidfd, POLLIN, 0};
    bool ended = poll(&p, 1, 20000) == 1;
    EXPECT_TRUE(ended) << "boot process " << boot[0] << " still running";
    if (!ended)
        kill(boot[0], SIGKILL);
    close(pidfd);
    std::filesystem::remove_all(tmp);
}

// PA15_PUPEN set in the option bytes: the firmware clears it and reloads the option bytes, which
// resets the device. Without --state the second boot finds the bit cleared, as a device would,
// and the temporary folder is gone afterwards.
TEST(VelaSimCli, WithoutAStateFolderAResetKeepsTheOptionBytes) {
    const std::string tmp = temp_dir();
    CliRun r = vela_sim(
        {"--quiet", "--until", "Startup complete", "--set", "flash.optr=0x1FEFF8AA"},
        {{"TMPDIR", tmp}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("vela-sim: 2 boots, device time ", 0), 0u) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the temporary state folder was left";
    std::filesystem::remove_all(tmp);
}
