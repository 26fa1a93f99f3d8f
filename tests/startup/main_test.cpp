// The real main(): core start-up, early hardware, "Init", the scheduler; then, on "Init", the
// full bring-up, kestrel_init, priority 18 and the reaper for good.
#include <vela_test.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <firmware_applications.h>

#include <FreeRTOS.h>
#include <task.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Boots through main() with a service table whose single service observes start-up from inside the
// device. That service registers a log sink, sleeps while start-up completes, then copies what it
// finds about the thread that printed the last line into a shared global and ends the boot. The
// test on the host side reads the global and the log only after the boot is over. A flag set
// beforehand makes the same service stop the scheduler instead. The remaining test starts this
// executable twice as a child process and compares the recordings.
struct Watch {
    VelaThreadId printed_startup_complete = nullptr;
    std::string init_name;
    int init_priority = -1;
    eTaskState init_state = eInvalid;
    bool hook_ran = false;
    std::string seen;
};
Watch watch;
// Set by a test before the boot: the watcher stops the scheduler instead of watching.
bool stop_the_scheduler = false;

// Runs on whichever thread logs: remembers who printed "Startup complete".
void watch_sink(const uint8_t* data, size_t size, void*) {
    // The text is accumulated because a line may arrive in several pieces, and a search in one
    // piece alone could miss it.
    watch.seen.append(reinterpret_cast<const char*>(data), size);
    // The first match wins. The accumulated text goes on containing the phrase, so without the
    // null test each later log call would replace the id with its own thread.
    if (!watch.printed_startup_complete &&
        watch.seen.find("Startup complete") != std::string::npos) {
        watch.printed_startup_complete = vela_thread_get_current_id();
    }
}

int32_t watcher_srv(void*) {
    if (stop_the_scheduler)
        vTaskEndScheduler();
    // This has to come before the delay: services start ahead of the hooks and of "Startup
    // complete", so the sink is in place when that line is printed.
    vela_log_add_handler({watch_sink, nullptr});
    // Let "Init" finish the start-up and settle as the reaper.
    vela_delay_ms(100);
    VelaThreadId init = watch.printed_startup_complete;
    if (init) {
        // Copied while the kernel is still running. If the line was never seen, the defaults
        // (empty name, -1, eInvalid) stay and the test's expectations fail.
        watch.init_name = vela_thread_get_name(init);
        watch.init_priority = (int)uxTaskPriorityGet(static_cast<TaskHandle_t>(init));
        watch.init_state = eTaskGetState(static_cast<TaskHandle_t>(init));
    }
    sim::end_boot(sim::EndReason::Until, "watcher done");
}

void watched_hook(void) {
    watch.hook_ran = true;
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[] = {
    {watcher_srv, "WatcherSrv", "watcher", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = COUNT_OF(KESTREL_SERVICES);
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[] = {{watched_hook, 1024}};
const size_t KESTREL_ON_SYSTEM_START_COUNT = COUNT_OF(KESTREL_ON_SYSTEM_START);

TEST(Main, StartsUpInOrderAndLeavesInitAsTheReaperAtPriority18) {
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    auto r = vela_test::boot_full(o);
    // Only the watcher's own ending is accepted, so a crash or the 5 second limit stops the test
    // here.
    ASSERT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;

    auto msgs = vela_test::messages(r.log);
    size_t version = r.log.find("[I][Kestrel] \x1b[0m\r\n\tFirmware version:\t");
    size_t boot_mode = r.log.find("[I][Kestrel] \x1b[0mBoot mode ");
    size_t services = r.log.find("[I][SvcStartup] \x1b[0mStarting 1 services\r\n");
    size_t hooks = r.log.find("[I][SvcStartup] \x1b[0mRunning 1 startup hooks\r\n");
    size_t complete = r.log.find("[I][Kestrel] \x1b[0mStartup complete\r\n");
    // Presence is checked before order because npos is the largest size_t: a missing last line
    // would otherwise still pass as "later".
    ASSERT_NE(version, std::string::npos) << r.log;
    ASSERT_NE(boot_mode, std::string::npos) << r.log;
    ASSERT_NE(services, std::string::npos) << r.log;
    ASSERT_NE(hooks, std::string::npos) << r.log;
    ASSERT_NE(complete, std::string::npos) << r.log;
    EXPECT_LT(version, boot_mode);
    EXPECT_LT(boot_mode, services);
    EXPECT_LT(services, hooks);
    EXPECT_LT(hooks, complete);
    EXPECT_EQ(r.log.find("Starting service WatcherSrv"), std::string::npos) << "Debug at Info";
    // What a person sees on the log port carries the same lines.
    EXPECT_NE(r.boot.log.find("[I][Kestrel] \x1b[0mStartup complete\r\n"), std::string::npos)
        << r.boot.log;

    EXPECT_TRUE(watch.hook_ran);
    EXPECT_EQ(watch.init_name, "Init");
    EXPECT_EQ(watch.init_priority, 18);
    // Waiting on the scrub queue for ever.
    EXPECT_TRUE(watch.init_state == eBlocked || watch.init_state == eSuspended) << watch.init_state;
}

// Not run on its own: boots once and records everything a person could see, for the test below.
TEST(Main, DISABLED_Record) {
    const char* out = std::getenv("VELA_RECORD");
    ASSERT_NE(out, nullptr);
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    auto r = vela_test::boot_full(o);
    std::ofstream f(out, std::ios::binary);
    f << "reason " << (int)r.boot.reason << " at " << r.boot.end_time << "\n"
      << r.log << "\n--- port ---\n"
      << r.boot.log;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Main, TwoRunsGiveIdenticalLogs) {
    char exe[4096];
    // readlink adds no terminator, so one byte of the buffer is kept free for the zero written
    // below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string dir = ::testing::TempDir();
    std::string outputs[2];
    for (int i = 0; i < 2; i++) {
        std::string path =
            dir + "/vela_record_" + std::to_string(getpid()) + "_" + std::to_string(i) + ".txt";
        // The disabled test needs both the filter and the extra flag to run. Fresh processes keep
        // state of one boot from leaking into the other.
        std::string cmd = "VELA_RECORD='" + path + "' '" + exe +
                          "' --gtest_filter=Main.DISABLED_Record --gtest_also_run_disabled_tests"
                          " > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        outputs[i] = read_file(path);
        std::remove(path.c_str());
    }
    // Two empty recordings would also be equal, so one must first show a finished start-up.
    EXPECT_NE(outputs[0].find("Startup complete"), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(Main, SchedulerReturningToMainIsTheCrashKernelIsDead) {
    stop_the_scheduler = true;
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    auto r = vela_test::boot_full(o);
    EXPECT_TRUE(r.boot.reason == sim::EndReason::Reset || r.boot.reason == sim::EndReason::Halt)
        << r.boot.message;
    auto crash = vela_test::crash_of(r.log);
    ASSERT_TRUE(crash.found) << r.log;
    EXPECT_EQ(crash.message, "Kernel is Dead") << r.log;
}
