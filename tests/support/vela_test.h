// Booting the simulated device from a system test (host code, one boot per test process).
//
// boot_with_body(body): runs the core's start-up on the reset flow (vela_init, the optional
//   before_scheduler hook, a reaper thread "Init" at priority 18 as main leaves it, a thread
//   "Test" at VelaThreadPriorityNormal running body) and vela_run(). The boot ends with
//   EndReason::Until when body returns; a crash ends it with Reset or Halt, the report in the log.
// boot_full(): runs the firmware's real main() with the test image's service tables.
//
// In both, a test log sink receives every byte from the moment the logger is initialised
// (the link option --wrap=vela_log_init that this library carries adds it), so Result::log holds
// the whole device log as the firmware's sinks saw it, prefixes and colours included.
// Result::boot.log is what the log port printed (sim::log_text()).
//
// Body code runs on a firmware thread: it may call any firmware API, must not free firmware
// memory with the host's free (or the reverse), and must not wait on anything but the firmware.
#pragma once

#include <sim/boot.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vela_test {

struct Options {
    sim::BootOptions boot;                  // settings, debugger, state folder, until, time limit
    uint32_t stack_size = 8192;             // the "Test" thread's stack (firmware accounting)
    bool reaper = true;                     // start the "Init" reaper thread (boot_with_body)
    std::function<void()> before_scheduler; // after vela_init, before threads (boot_with_body)
    std::string until_log; // also end (Until) once a whole captured line shows this
};

struct Result {
    sim::BootResult boot; // reason, message, end time, port log
    std::string log;      // everything the test sink received
    bool body_returned = false;
};

Result boot_with_body(std::function<void()> body, Options options = {});
Result boot_full(Options options = {});

// Inside a boot: the test sink's text so far.
const std::string& captured_log();

// Complete lines of a log (CR LF or LF separated), without their line ends.
std::vector<std::string> lines(const std::string& log);
// The message part of each formatted line (after the prefix's reset sequence), in order.
std::vector<std::string> messages(const std::string& log);
// Position of the first line (from `from`) whose message equals text, or npos.
size_t
find_message(const std::vector<std::string>& messages, const std::string& text, size_t from = 0);

// The crash report in a log: origin as printed between the brackets after "[CRASH]" (a thread
// name, "main", or "ISR <name>") and the message up to the end of its line.
struct Crash {
    bool found = false;
    std::string origin;
    std::string message;
};
Crash crash_of(const std::string& log);

// Where the crash was called from: the report's lr (on the simulated device the address of the
// crash call itself, an offset in this executable) looked up in the executable's debug information
// with addr2line. The innermost frame is the function that holds the check, also when it was
// inlined; `source` is that line of the source file, as written.
struct CrashSite {
    bool found = false;
    uint32_t lr = 0;
    std::string function; // innermost function, demangled
    std::string file;
    unsigned line = 0;
    std::string source;
};
CrashSite crash_site(const std::string& log);

// A boot whose body must have crashed: the body did not return, the boot ended with the reset
// that follows a crash report, and the report in the log names `origin` and says `message`.
// With `where`, the source line of the crash call must contain that text (for instance the
// check's condition, "vela_check(thread->callback)"), so that an earlier check on the same path
// cannot stand in for the one meant.
// On failure the text lists every difference, then the boot's end message and the whole log:
//   EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
::testing::AssertionResult crashed_with(
    const Result& r,
    const std::string& message,
    const std::string& origin = "Test",
    const std::string& where = "");

} // namespace vela_test
