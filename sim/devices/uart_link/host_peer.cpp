#include "devices/uart_link/host_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace sim {
namespace {

constexpr std::array<const char*, 6> kPorts = {
    "usart1", "usart2", "usart3", "uart4", "uart5", "usart6"};

std::string port_of(std::string_view n) {
    if (n.size() == 1 && n[0] >= '1' && n[0] <= '6')
        return kPorts[size_t(n[0] - '1')];
    for (const char* p : kPorts)
        if (n == p)
            return p;
    return {};
}

// A pseudo-terminal in raw mode: master for the device, slave for the peer. A UART's peer
// expects a serial line, and programs such as Kermit receivers set its modes.
bool make_pty(int& master, int& slave, std::string& name, std::string& error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            close(master);
        return false;
    }
    const char* path = ptsname(master);
    slave = path ? open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = std::string("cannot open the pseudo-terminal's slave: ") + std::strerror(errno);
        close(master);
        return false;
    }
    // Raw both ways: the UART's bytes pass unchanged, nothing is echoed back to the device.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    name = path;
    return true;
}

bool open_pty(HostPeer& out, std::string& error) {
    int master = -1, slave = -1;
    if (!make_pty(master, slave, out.pty_path, error))
        return false;
    out.pty_slave = slave; // held for the run: a terminal program may come and go
    out.link.read_fd = master;
    out.link.write_fd = master;
    return true;
}

// The command's standard input and output are the slave of a pseudo-terminal of its own; once
// it (and whatever it started) has closed it, the device's side reads the end.
bool start_command(HostPeer& out, std::string& error) {
    int master = -1, slave = -1;
    std::string name;
    if (!make_pty(master, slave, name, error))
        return false;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(master);
        close(slave);
        return false;
    }
    if (pid == 0) {
        // the command ends with vela-sim, however vela-sim ends
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", out.spec.command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    out.pid = pid;
    out.link.read_fd = master;
    out.link.write_fd = master;
    return true;
}

} // namespace

bool host_peer_parse(const std::string& arg, HostPeerSpec& out, std::string& error) {
    out = HostPeerSpec{};
    size_t eq = arg.find('=');
    std::string port = eq == std::string::npos ? std::string() : port_of(arg.substr(0, eq));
    if (port.empty()) {
        error = "--uart needs N=pty or N=exec:CMD with N a port 1 to 6 (usart1, usart2, usart3, "
                "uart4, uart5, usart6), got \"" +
                arg + "\"";
        return false;
    }
    std::string what = arg.substr(eq + 1);
    out.port = port;
    if (what == "pty") {
        out.kind = HostPeerSpec::Kind::Pty;
        return true;
    }
    if (what.rfind("exec:", 0) == 0) {
        out.kind = HostPeerSpec::Kind::Exec;
        out.command = what.substr(5);
        if (out.command.find_first_not_of(" \t") == std::string::npos) {
            error = "--uart " + arg + ": exec: needs a command";
            return false;
        }
        return true;
    }
    error = "--uart " + arg + ": the peer is pty or exec:CMD, not \"" + what + "\"";
    return false;
}

bool host_peer_open(const HostPeerSpec& spec, HostPeer& out, std::string& error) {
    out = HostPeer{};
    out.spec = spec;
    out.link.port = spec.port;
    return spec.kind == HostPeerSpec::Kind::Pty ? open_pty(out, error) : start_command(out, error);
}

void host_peer_close(HostPeer& peer, int grace_ms) {
    int status = 0;
    pid_t got = 0;
    // A command that ends by itself (a receiver done with its file) keeps its line until then:
    // a hang-up would fail its last steps. What it still says is read and dropped meanwhile.
    for (int waited = 0; peer.pid > 0 && waited < grace_ms; waited += 10) {
        got = waitpid(peer.pid, &status, WNOHANG);
        if (got != 0)
            break;
        pollfd p{peer.link.read_fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char drop[4096];
            if (read(peer.link.read_fd, drop, sizeof drop) < 0 && errno != EINTR &&
                errno != EAGAIN) {
                timespec pause{0, 10 * 1000 * 1000}; // the line is down: just wait
                nanosleep(&pause, nullptr);
            }
        } else if (p.revents & (POLLHUP | POLLERR)) {
            timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (peer.link.write_fd >= 0 && peer.link.write_fd != peer.link.read_fd)
        close(peer.link.write_fd);
    if (peer.link.read_fd >= 0)
        close(peer.link.read_fd); // the line hangs up
    peer.link.read_fd = peer.link.write_fd = -1;
    if (peer.pty_slave >= 0)
        close(peer.pty_slave);
    peer.pty_slave = -1;
    if (peer.pid < 0)
        return;
    for (int waited = 0; got == 0 && waited < 500; waited += 10) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        got = waitpid(peer.pid, &status, WNOHANG);
    }
    if (got == 0) {
        kill(peer.pid, SIGTERM);
        for (int waited = 0; got == 0 && waited < 500; waited += 10) {
            timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            got = waitpid(peer.pid, &status, WNOHANG);
        }
    }
    if (got == 0) {
        kill(peer.pid, SIGKILL);
        got = waitpid(peer.pid, &status, 0);
    }
    peer.exit_status = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peer.pid = -1;
}

} // namespace sim
