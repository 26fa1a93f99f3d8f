/*
 * Prepares card images on the host and boots the simulated device on them, so that a test body can
 * use the storage service as a client would. An image path from make_card travels in BootSpec to
 * boot_storage, which starts the services and hands the body an open storage handle. Inside the
 * body, on_thread runs code under another application id. Once the boot has ended, its log can be
 * searched with the message helpers.
 */
#include "storage_harness.h"

#include <core/record.h>
#include <core/thread.h>
#include <firmware_applications.h>
#include <power.h>
#include <storage_i.h>
#include <vela_hal.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace storage_test {

std::string temp_path(const std::string& suffix) {
    return vela_test::test_path("storage", suffix);
}

int run(const std::vector<std::string>& argv, std::string* output) {
    return vela_test::run_program(argv, temp_path("run_output.txt"), output);
}

int sdcard(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{VELA_SDCARD};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, output);
}

// The name is fixed within a test, so a second call makes the card at the same path. The path is
// returned even if the tool fails.
std::string make_card(uint64_t mib) {
    std::string image = temp_path("card.img");
    std::string out;
    EXPECT_EQ(sdcard({"create", image, "--size", std::to_string(mib)}, &out), 0) << out;
    return image;
}

void write_host_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_TRUE(f.good()) << path;
}

// A file that cannot be opened reads as an empty string.
std::string read_host_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A linear congruential generator wrapping at 32 bits. Bytes come from bits 16 to 23, since the
// lowest bits of such a generator repeat quickly. Seed 0 starts x at 1, the first step gives
// 0x41C67EA6, and the first byte is 0xC6.
std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 16);
    }
    return out;
}

vela_test::Result boot_storage(const BootSpec& spec, std::function<void(Storage*)> body) {
    vela_test::Options options;
    options.boot.settings = spec.settings;
    // Set after the settings are copied, so the image wins over an "sd.image" given there.
    if (!spec.image.empty())
        options.boot.settings["sd.image"] = spec.image;
    options.boot.time_limit_s = spec.time_limit_s;
    options.stack_size = spec.stack_size;
    options.before_scheduler = [] { vela_hal_init_early(); };
    return vela_test::boot_with_body(
        [body] {
            vela_hal_init();
            // the record the storage subscribes to: the power service
            static const KestrelInternalApplication power_row = {
                power_srv_app,
                "PowerSrv",
                "power_srv",
                2048,
                KestrelInternalApplicationFlagDefault};
            // Static, so that the row outlives this body while the service runs on.
            static const KestrelInternalApplication storage_row = {
                storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault};
            run_service(&storage_row);
            run_service(&power_row);
            // The power service loads its calibration file first thing; a request queued behind
            // that load returns once it is done, so the body starts on a quiet card.
            Power* power = static_cast<Power*>(vela_record_open(RECORD_POWER));
            // The answer is dropped; only the wait for it matters.
            power_is_battery_ready(power);
            vela_record_close(RECORD_POWER);
            Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
            body(storage);
            vela_record_close(RECORD_STORAGE);
        },
        options);
}

namespace {
struct ThreadCall {
    std::function<void()> fn;
};
int32_t thread_call(void* context) {
    static_cast<ThreadCall*>(context)->fn();
    return 0;
}
} // namespace

// The call lives on this stack frame, so the join must come before the return. The application id
// is set before the start, so fn runs under it from its first line.
void on_thread(const char* appid, std::function<void()> fn, uint32_t stack_size) {
    ThreadCall call{std::move(fn)};
    VelaThread* thread = vela_thread_alloc_ex("Client", stack_size, thread_call, &call);
    vela_thread_set_appid(thread, appid);
    vela_thread_start(thread);
    vela_thread_join(thread);
    vela_thread_free(thread);
}

bool has_message(const std::string& log, const std::string& text) {
    return vela_test::find_message(vela_test::messages(log), text) != std::string::npos;
}

bool has_message_prefix(const std::string& log, const std::string& prefix) {
    // rfind from position 0 can match only at the start of the message.
    for (const std::string& m : vela_test::messages(log))
        if (m.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace storage_test
