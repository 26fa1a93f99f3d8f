/*
 * Starts host programs for tests and waits for them to end, either directly from an argument list
 * or through a shell line. Both ways merge standard error into standard output; the direct one
 * goes through a file, the shell one through a pipe. Paths built from the running test's name keep
 * tests from overwriting each other's files.
 */
#include "vela_test_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace vela_test {

std::string test_path(const std::string& prefix, const std::string& suffix) {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + prefix + "_" + name + "_" + suffix;
}

int run_program(
    const std::vector<std::string>& argv, const std::string& output_path, std::string* output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: descriptor 2 becomes a copy of the file just opened as 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) {
        std::ifstream f(output_path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        *output = s.str();
    }
    // A program ended by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ShellResult run_shell(const std::string& command) {
    ShellResult r{0, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return {-1, "popen failed"};
    char buf[4096];
    size_t n;
    // Reads to the end of the pipe before pclose, so the command never blocks on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace vela_test
