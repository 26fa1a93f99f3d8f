// Persistent device state: files of the state folder mapped shared, so every write is on disk
// at once (as in the device's non-volatile memories), even when the boot dies.
//
// A missing file is created complete before it is used: written in full under a temporary name
// in the folder, synced, renamed into place, and the folder synced, so a kill at any point leaves
// either no file (the next boot creates it again) or the whole file. A file of another size is
// never re-created or resized: that is an error naming it.
#include "internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace sim {
namespace detail {
namespace {

struct StateMap {
    uint8_t* data;
    size_t size;
};
std::map<std::string, StateMap> g_maps;

// Test hook: VELA_SIM_KILL_AT_STATE_STEP=K makes the boot process SIGKILL itself right after the
// K-th step (counted from 1 over all files of the boot) of state-file creation.
long g_steps_done = 0;
void creation_step() {
    ++g_steps_done;
    static const long kill_at = [] {
        const char* v = std::getenv("VELA_SIM_KILL_AT_STATE_STEP");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    if (kill_at > 0 && g_steps_done == kill_at)
        kill(getpid(), SIGKILL);
}

bool write_fill(int fd, size_t n, uint8_t fill) {
    static std::vector<uint8_t> chunk;
    chunk.assign(std::min<size_t>(n, 1u << 20), fill);
    while (n) {
        ssize_t w = write(fd, chunk.data(), std::min(n, chunk.size()));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool sync_folder(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // some file systems cannot sync a folder; the rename is then as durable as they make it
    bool ok = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    close(fd);
    return ok;
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    end_boot(EndReason::Error, what + " " + path + ": " + std::strerror(errno));
}

// Creates `path` holding `size` bytes of `fill`; returns it open for reading and writing.
int create_complete(const std::string& dir, const std::string& path, size_t size, uint8_t fill) {
    // One boot per state folder at a time (vela-sim locks it), so a fixed temporary name is
    // enough; one left by a killed boot is simply overwritten.
    const std::string part = path + ".part";
    int fd = open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("cannot create state file", part);
    creation_step(); // 1: empty temporary file
    // in two halves, so the kill hook can stop a file half made
    if (!write_fill(fd, size / 2, fill)) {
        close(fd);
        fail("cannot write state file", part);
    }
    creation_step(); // 2: half written
    if (!write_fill(fd, size - size / 2, fill)) {
        close(fd);
        fail("cannot write state file", part);
    }
    creation_step(); // 3: all bytes written
    if (fsync(fd) != 0) {
        close(fd);
        fail("cannot sync state file", part);
    }
    creation_step(); // 4: contents on disk
    if (rename(part.c_str(), path.c_str()) != 0) {
        close(fd);
        fail("cannot rename into place state file", part);
    }
    creation_step(); // 5: in place
    if (!sync_folder(dir)) {
        close(fd);
        fail("cannot sync the state folder", dir);
    }
    creation_step(); // 6: the name is on disk
    return fd;
}

} // namespace

void state_close_all() {
    for (auto& [name, m] : g_maps)
        msync(m.data, m.size, MS_SYNC);
    // the mappings stay valid for the rest of the process: models may still be read by tests
}

} // namespace detail

using namespace detail;

bool has_state_dir() {
    return !boot_options().state_dir.empty();
}

uint8_t* state_file(const char* name, size_t size, uint8_t fill) {
    std::string key = name ? name : "";
    if (key.empty() || key.find('/') != std::string::npos) {
        end_boot(EndReason::Error, "state file name \"" + key + "\" is not a plain file name");
    }
    if (size == 0)
        end_boot(EndReason::Error, "state file \"" + key + "\" of size 0");
    auto it = g_maps.find(key);
    if (it != g_maps.end()) {
        if (it->second.size != size) {
            end_boot(EndReason::Error, "state file \"" + key + "\" asked for with two sizes");
        }
        return it->second.data;
    }
    void* p = MAP_FAILED;
    if (!has_state_dir()) {
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            end_boot(EndReason::Error, "no host memory for state \"" + key + "\"");
        std::memset(p, fill, size);
    } else {
        const std::string& dir = boot_options().state_dir;
        std::string path = dir + "/" + key;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            fail("cannot open state file", path);
        if (fd < 0)
            fd = create_complete(dir, path, size, fill);
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            close(fd);
            fail("cannot read the size of state file", path);
        }
        if (static_cast<uint64_t>(st.st_size) != size) {
            close(fd);
            end_boot(
                EndReason::Error,
                "state file " + path + " holds " + std::to_string(st.st_size) +
                    " bytes where the device has " + std::to_string(size) +
                    ": it was made by another device or cut short; remove it or use another "
                    "state folder");
        }
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            end_boot(EndReason::Error, "cannot map state file " + path);
    }
    g_maps.emplace(key, StateMap{static_cast<uint8_t*>(p), size});
    return static_cast<uint8_t*>(p);
}

} // namespace sim
