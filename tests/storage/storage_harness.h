// Booting the storage service on the simulated device with a card image, and making images.
//
// Images are made by the card-image tool (vela-sdcard, run as a separate program) or by the
// host's own file-system tools; the device reads them through the SD card model. A boot runs the
// hardware bring-up, the power service (the record "power" the storage subscribes to) and the
// storage service, waits until the power service has tried its calibration file, then runs the
// body with the storage service's handle, on the "Test" thread.
#pragma once

#include <vela_test.h>

#include <storage.h>
#include <storage_sd_api.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace storage_test {

// A path in the test's temporary folder, named after the running test.
std::string temp_path(const std::string& suffix);

// Runs a program and its arguments; the exit status, its stdout and stderr in output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);
// vela-sdcard with these arguments.
int sdcard(const std::vector<std::string>& args, std::string* output = nullptr);
// A card in the device's layout made by vela-sdcard (partition 1 of 256 MiB, the rest partition 2).
std::string make_card(uint64_t mib = 300);
// A host file with these bytes.
void write_host_file(const std::string& path, const std::string& bytes);
std::string read_host_file(const std::string& path);
// Deterministic bytes for a file of this size.
std::string pattern_bytes(size_t size, uint32_t seed = 1);

struct BootSpec {
    std::string image; // empty: no card in the slot
    std::map<std::string, std::string> settings;
    uint32_t stack_size = 16384;
    double time_limit_s = 0;
};

vela_test::Result boot_storage(const BootSpec& spec, std::function<void(Storage*)> body);

// Runs fn on a new thread with this application id and waits for it to end.
void on_thread(const char* appid, std::function<void()> fn, uint32_t stack_size = 8192);

// Lines of a log whose message begins with text.
bool has_message(const std::string& log, const std::string& text);
bool has_message_prefix(const std::string& log, const std::string& prefix);

} // namespace storage_test
