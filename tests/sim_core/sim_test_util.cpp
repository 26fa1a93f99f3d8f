#include "sim_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace sim {
// These tests run the CPU core alone: no peripheral models on the board.
void board_install() {}
} // namespace sim

namespace simtest {

std::array<Handler, kVectors> vectors{};

sim::BootResult boot(std::function<void()> body, sim::BootOptions options) {
    options.entry = [body] {
        sim_cpu_set_vector_table(vectors.data(), vectors.size());
        body();
    };
    return sim::boot_run(options);
}

int in_child(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int code = fn();
        std::fflush(nullptr);
        _exit(code & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace simtest
