// The host side of a bridged UART: what `--uart N=pty|exec:CMD` names, opened once for a whole
// run by the supervisor (so that the peer outlives the device's resets, as a real one does).
//
// Contract: host code of the supervisor or a test, one thread. host_peer_parse() judges the
// argument alone and says in one line what is wrong. host_peer_open() makes a pseudo-terminal
// in raw mode (its slave kept open here, so that a terminal program may come and go) or starts
// CMD through /bin/sh -c with its standard input and output on a raw pseudo-terminal of its own
// (a UART's peer expects a serial line); the command's end is closed in this process.
// host_peer_close() lets a command end by itself for up to `grace_ms` with its line up, then
// hangs the line up (closes the device's ends) and ends a command still running (SIGTERM, then
// SIGKILL).
#pragma once

#include <sim/boot.h>

#include <string>
#include <sys/types.h>

namespace sim {

struct HostPeerSpec {
    std::string port; // "usart1" .. "usart6", "uart4", "uart5"
    enum class Kind { Pty, Exec } kind = Kind::Pty;
    std::string command; // Exec
};

struct HostPeer {
    HostPeerSpec spec;
    UartLink link;        // the device's ends: read what the peer sends, write to it
    std::string pty_path; // Pty: the slave's path for the person's terminal program
    int pty_slave = -1;   // Pty: held open for the run
    pid_t pid = -1;       // Exec: the command
    int exit_status = -1; // Exec, after close: its exit status (-1: ended by a signal)
};

// "N=pty" or "N=exec:CMD" with N a port number 1 to 6 (USART1, USART2, USART3, UART4, UART5,
// USART6) or its name; false with a one-line `error` otherwise.
bool host_peer_parse(const std::string& arg, HostPeerSpec& out, std::string& error);
bool host_peer_open(const HostPeerSpec& spec, HostPeer& out, std::string& error);
void host_peer_close(HostPeer& peer, int grace_ms = 1000);

} // namespace sim
