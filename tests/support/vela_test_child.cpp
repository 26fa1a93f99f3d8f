#include "vela_test_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vela_test {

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

} // namespace vela_test
