// vela-sim --gdb: the boot process waits under gdbserver; gdb stops it on a firmware function,
// reads its arguments and the backtrace in the firmware's own sources, lets it go on, and the
// boot ends with the device-time trace and log of the same run without a debugger.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

constexpr int kGuardMs = 60000; // only against a gdbserver that never says anything

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A port nobody listens on now (the kernel's pick for a socket bound to port 0).
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    close(s);
    return ntohs(a.sin_port);
}

// Starts a program with stdout to `out_file` and stderr on the returned pipe (or to the file
// as well when `err_pipe` is null).
pid_t spawn(std::vector<std::string> args, const std::string& out_file, int* err_pipe) {
    int p[2] = {-1, -1};
    if (err_pipe && pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err_pipe ? p[1] : out, 2);
        if (err_pipe) {
            close(p[0]);
            close(p[1]);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (err_pipe) {
        close(p[1]);
        *err_pipe = p[0];
    }
    return pid;
}

int wait_status(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Reads `fd` into `text` until it holds `what` (true) or the pipe ends (false).
bool read_until(int fd, std::string& text, const std::string& what) {
    while (text.find(what) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kGuardMs) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        text.append(buf, size_t(n));
    }
    return true;
}

TEST(VelaSimGdb, BreakpointOnFirmwareThenTheSameBootAsWithoutGdb) {
    ASSERT_EQ(system("command -v gdb >/dev/null && command -v gdbserver >/dev/null"), 0)
        << "gdb and gdbserver are needed (scripts/setup.sh installs them)";
    char t[] = "/tmp/vela_gdb_XXXXXX";
    const std::string dir = mkdtemp(t);
    const int port = free_port();
    ASSERT_GT(port, 0);
    auto run_args = [&](const std::string& tag) {
        return std::vector<std::string>{
            VELA_SIM_PATH,
            "--quiet",
            "--time-limit",
            "0.3",
            "--trace",
            dir + "/trace." + tag,
            "--log",
            dir + "/log." + tag};
    };

    std::vector<std::string> with_gdb = run_args("gdb");
    with_gdb.push_back("--gdb=" + std::to_string(port));
    int err = -1;
    pid_t sim = spawn(with_gdb, dir + "/sim.out", &err);
    ASSERT_GT(sim, 0);
    std::string sim_err;
    ASSERT_TRUE(read_until(err, sim_err, "Listening on port")) << sim_err;

    pid_t gdb = spawn(
        {"gdb",
         "-batch",
         "-nx",
         "-ex",
         "target remote :" + std::to_string(port),
         "-ex",
         "break vela_hal_serial_control_set_logging_config",
         "-ex",
         "continue",
         "-ex",
         "bt",
         "-ex",
         "print baud_rate",
         "-ex",
         "continue",
         VELA_SIM_PATH},
        dir + "/gdb.out",
        nullptr);
    ASSERT_GT(gdb, 0);
    EXPECT_EQ(wait_status(gdb), 0);
    read_until(err, sim_err, "\x01"); // the rest, to its end
    close(err);
    EXPECT_EQ(wait_status(sim), 0) << sim_err;
    const std::string gdb_out = slurp(dir + "/gdb.out");

    // The log port is USART6 at 230400 baud; the hardware layer's bring-up configures it.
    EXPECT_NE(
        gdb_out.find("Breakpoint 1, vela_hal_serial_control_set_logging_config "
                     "(id=VelaHalSerialIdUsart6, baud_rate=230400) at "),
        std::string::npos)
        << gdb_out;
    EXPECT_NE(gdb_out.find("targets/vela_hal/serial/serial_control.cpp:"), std::string::npos)
        << gdb_out;
    EXPECT_NE(gdb_out.find(" in vela_hal_init () at "), std::string::npos) << gdb_out;
    EXPECT_NE(gdb_out.find("$1 = 230400"), std::string::npos) << gdb_out;
    EXPECT_NE(gdb_out.find("exited normally]"), std::string::npos) << gdb_out;
    EXPECT_NE(
        sim_err.find("vela-sim: 1 boot, device time 0.300000000 s, end: time limit"),
        std::string::npos)
        << sim_err;

    pid_t plain = spawn(run_args("plain"), dir + "/plain.out", nullptr);
    EXPECT_EQ(wait_status(plain), 0) << slurp(dir + "/plain.out");
    const std::string trace = slurp(dir + "/trace.gdb");
    EXPECT_NE(trace.find("boot"), std::string::npos);
    EXPECT_TRUE(trace == slurp(dir + "/trace.plain")) << "the device-time traces differ";
    EXPECT_TRUE(slurp(dir + "/log.gdb") == slurp(dir + "/log.plain"));
    EXPECT_FALSE(slurp(dir + "/log.gdb").empty());
    std::filesystem::remove_all(dir);
}

} // namespace
