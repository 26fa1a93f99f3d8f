/*
 * Forks the process to run a function in isolation, then brings back either its exit status or a
 * fixed number of bytes through a pipe. The parent waits for the child in both cases, so no zombie
 * is left.
 */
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
        // _exit skips the flushing that exit does, so the child's buffered output would be lost
        // without this.
        std::fflush(nullptr);
        _exit(code & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool in_child_copy(const std::function<void(void* out)>& fill, void* out, size_t size) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        fill(out);
        ssize_t n = write(fds[1], out, size);
        _exit(n == ssize_t(size) ? 0 : 1);
    }
    // With the parent's write end closed, the read ends when the child dies without writing,
    // instead of blocking forever.
    close(fds[1]);
    const bool ok = pid > 0 && read(fds[0], out, size) == ssize_t(size);
    close(fds[0]);
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return ok;
}

} // namespace vela_test
