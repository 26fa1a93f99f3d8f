// Host programs run from a test (the tools, vela-sim, the host's own utilities), and the files a
// test keeps in the build tree's test folder. Called from the test's own thread, never from
// firmware.
#pragma once

#include <string>
#include <vector>

namespace vela_test {

// A path in the test folder (TEST_TMPDIR) named after the running test: PREFIX_SUITE_NAME_SUFFIX.
std::string test_path(const std::string& prefix, const std::string& suffix);

// Runs argv[0] (found on the PATH) with its arguments, no shell in between. Its standard output
// and error go together to the file output_path and, when output is given, into *output. The
// result is its exit status, 128 + the signal that ended it, or -1 when it could not be started.
int run_program(
    const std::vector<std::string>& argv, const std::string& output_path, std::string* output);

// What a shell command line gave: its exit status (-1 when it did not exit) and its standard
// output and error together.
struct ShellResult {
    int status;
    std::string out;
};
// Runs a command line through /bin/sh, for tests whose command lines are their own literals.
ShellResult run_shell(const std::string& command);

} // namespace vela_test
