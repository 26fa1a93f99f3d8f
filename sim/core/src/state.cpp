// Persistent device state: files of the state folder mapped shared, so every write is on disk
// at once (as in the device's non-volatile memories), even when the boot dies.
#include "internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace sim {
namespace detail {
namespace {

struct StateMap {
    uint8_t* data;
    size_t size;
};
std::map<std::string, StateMap> g_maps;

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
        std::string path = boot_options().state_dir + "/" + key;
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0)
            end_boot(
                EndReason::Error, "cannot open state file " + path + ": " + std::strerror(errno));
        struct stat st {};
        fstat(fd, &st);
        bool fresh = static_cast<size_t>(st.st_size) != size;
        if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
            close(fd);
            end_boot(
                EndReason::Error, "cannot size state file " + path + ": " + std::strerror(errno));
        }
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            end_boot(EndReason::Error, "cannot map state file " + path);
        if (fresh)
            std::memset(p, fill, size);
    }
    g_maps.emplace(key, StateMap{static_cast<uint8_t*>(p), size});
    return static_cast<uint8_t*>(p);
}

} // namespace sim
