// Running one boot of the simulated device in this process, and the options of vela-sim.
#pragma once

#include <sim/core.h>
#include <sim/settings.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

// What a boot shows a watchdog in another process (in shared memory): its device time, and
// whether it is waiting for its output to be taken (a terminal or pipe that nobody reads holds
// the device up, but the device is not stuck).
struct BootProgress {
    std::atomic<uint64_t> device_time{0};
    std::atomic<uint32_t> in_output{0};
};

// A UART of the device bridged to a host peer (a pseudo-terminal, a command): the descriptors
// the boot reads the peer's bytes from and writes the device's bytes to (the same one for a
// pseudo-terminal). The device's own model of that peer is left out of the boot.
struct UartLink {
    std::string port; // the port's mapping name: "usart2"
    int read_fd = -1;
    int write_fd = -1;
};

struct BootOptions {
    // persistent device state (flash, option bytes, OTP, backup SRAM, RTC ...)
    std::string state_dir;
    // The state folder is the run's own temporary one (no --state): it stands for a device that
    // has left the factory, so models start it provisioned rather than factory-new.
    bool state_temporary = false;
    std::string until;       // end normally when the device log shows this text
    double time_limit_s = 0; // end normally after this much device time (0: none)
    // End the run when device time has not moved for this much wall time (0: none). The
    // supervisor enforces it from outside the boot process (a firmware loop that only computes
    // never returns to the simulator); the boot publishes its device time in `progress`.
    double wall_limit_s = 0;
    BootProgress* progress = nullptr; // shared with the supervisor; null: not published
    bool debugger = false;            // a debugger is attached (DHCSR.C_DEBUGEN)
    std::string log_file;             // also append the device log to this file
    std::string trace_file;           // append the models' trace to this file (sim/trace.h)
    // A PNG of each display every time what it shows changes, into this folder (sim/panel.h).
    std::string frames_dir;
    bool preview = false;  // draw the displays live on the terminal (stdout is one)
    Time time_base = 0;    // device time of the run's earlier boots (frame names count from it)
    bool echo_log = false; // print the device log on stdout as it arrives
    // With echo_log: each line printed starts with the boot's device time at its first byte
    // (seconds, 9 decimals, then a space); what the log file and the boot result keep is not.
    bool echo_times = false;
    // Model settings and fault injection: name=value pairs (e.g. "flash.size_kib=2048"), each
    // key declared in sim/settings.h's registry; an unknown key or a bad value is a set-up error.
    std::map<std::string, std::string> settings;
    // UARTs bridged to host peers (sim/devices/uart_link): device time follows wall time while
    // such a link is in use.
    std::vector<UartLink> uart_links;
    // Tests: run this on the reset flow instead of the firmware's main() (after the same
    // start-up: board installed, vector table registered). Null: main().
    std::function<void()> entry;
};

struct BootResult {
    EndReason reason = EndReason::Running;
    std::string message; // for Error / Reset / Halt: what happened
    Time end_time = 0;   // device time at the end
    std::string log;     // the device log of this boot
};

// Runs the firmware from reset until an end condition. Once per process: firmware globals
// belong to one boot.
BootResult boot_run(const BootOptions& options);

// The options of the boot in progress (for models reading their settings).
const BootOptions& boot_options();
// Creates the folder path and its missing parents (a state folder, for a boot or for a run of
// several); true when path is a folder afterwards, else errno tells why.
bool make_dirs(const std::string& path);
// The link of that port in the boot in progress, or nullptr.
const UartLink* uart_link_of(const std::string& port);

} // namespace sim
