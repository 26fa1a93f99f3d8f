// The vela-sim supervisor: command line, one child process per boot, restarts after a reset,
// the exit status and the summary line. Host only.
#pragma once

#include "devices/uart_link/host_peer.h"

#include <sim/boot.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

enum class ListSettings { None, Plain, Markdown };

struct SupervisorOptions {
    // state_dir, until, time_limit_s (whole run), wall_limit_s, debugger, log_file, settings
    BootOptions boot;
    int max_boots = 10;
    bool quiet = false;
    bool help = false;
    ListSettings list_settings = ListSettings::None; // print the declared settings and end
    // --uart N=pty|exec:CMD: UARTs bridged to host peers, opened once for the run
    std::vector<HostPeerSpec> uart_peers;
    // --gdb[=PORT]: each boot process waits for gdb under gdbserver on this port (0: off)
    int gdb_port = 0;
};

// The port of --gdb without one.
constexpr int kDefaultGdbPort = 1234;

// Exit statuses of vela-sim.
constexpr int kExitNormal = 0;    // until text, time limit, or nothing left to run
constexpr int kExitSetup = 1;     // usage or set-up error, simulation error
constexpr int kExitHalt = 2;      // the firmware halted
constexpr int kExitTooMany = 3;   // still resetting after --max-boots boots
constexpr int kExitWallLimit = 4; // no device-time progress for --wall-limit seconds of wall time
// SIGINT, SIGTERM or SIGHUP to vela-sim: 128 + the signal number (130, 143, 129), as a shell
// reports it.

// Default of --wall-limit: a running device always advances device time (idle jumps to its next
// event), so this much wall time without any progress means it never will.
constexpr double kDefaultWallLimitS = 30;

// Parses argv; false with a message in `error` on a usage error.
bool parse_supervisor_args(
    int argc, const char* const* argv, SupervisorOptions& out, std::string& error);
const char* supervisor_usage();

using BootFunction = std::function<BootResult(const BootOptions&)>;
// Runs boots (each in a forked child running `boot`) until an end; writes the summary line to
// `summary` and returns the exit status. The state folder is locked for the run (or, without
// one, a temporary folder is shared by the boots and removed at the end). A boot process dies
// with the supervisor; SIGINT, SIGTERM and SIGHUP end it and the run, with the summary line.
int supervise(const SupervisorOptions& options, const BootFunction& boot, std::ostream& summary);

// The declared settings: one line each (key, type and range, default, effect) for a person,
// or the README's Markdown table.
void print_settings(std::ostream& out, ListSettings format);

// The whole program.
int supervisor_main(int argc, const char* const* argv);

} // namespace sim
