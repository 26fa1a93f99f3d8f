// kestrel_init on a thread at the "Init" priority, with the test's two services and one hook.
#include "startup_probe.h"

#include <vela_test.h>

#include <core/log.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>
#include <kestrel.h>
#include <vela.h>
#include <version/version.h>

#include <vela_hal.h>
#include <vela_hal_nvm.h>
#include <vela_reg.h>

#include <sim/core.h>

#include "models/bkpsram/bkpsram_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

struct KestrelRun {
    vela_test::Result result;
    size_t free_heap_after = 0;
};

KestrelRun run_kestrel(VelaLogLevel level) {
    KestrelRun run;
    run.result = vela_test::boot_with_body([&] {
        vela_log_set_level(level);
        // Start the services the way "Init" does: from below their priority.
        vela_thread_set_current_priority(VelaThreadPriorityInit);
        kestrel_init();
        run.free_heap_after = xPortGetFreeHeapSize();
    });
    return run;
}

// The version line as start-up prints it: target text "Firmware", the build's texts, branch
// number "0" and no dirty mark (this image is built clean), a four-digit-year date with dashes.
const std::regex kVersionBlock("\\[I\\]\\[Kestrel\\] \x1b\\[0m"
                               "\r\n\tFirmware version:\t[^\r\n\t]+"
                               "\r\n\tBuild date:\t\t[0-9]{4}-[0-9]{2}-[0-9]{2}"
                               "\r\n\tGit Commit:\t\t([0-9a-f]{8}|unknown) \\(0\\)"
                               "\r\n\tGit Branch:\t\t[^\r\n\t]+\r\n");

struct LevelCase {
    const char* name;
    VelaLogLevel level;
    std::vector<std::string> messages; // "" is the version block's first line; a fresh
                                       // boot has no record: boot mode Normal (0)
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupOrder : public ::testing::TestWithParam<LevelCase> {};

TEST_P(StartupOrder, LinesInOrder) {
    const LevelCase& c = GetParam();
    KestrelRun run = run_kestrel(c.level);
    ASSERT_TRUE(run.result.body_returned) << run.result.boot.message << "\n" << run.result.log;
    EXPECT_EQ(vela_test::messages(run.result.log), c.messages);
    EXPECT_TRUE(std::regex_search(run.result.log, kVersionBlock)) << run.result.log;
}

INSTANTIATE_TEST_SUITE_P(
    Levels,
    StartupOrder,
    ::testing::Values(
        LevelCase{
            "Info",
            VelaLogLevelInfo,
            {"",
             "Boot mode 0",
             "Starting 2 services",
             "alpha up",
             "beta up",
             "Running 1 startup hooks",
             "hook ran",
             "Startup complete"}},
        // Each service runs (and logs) as soon as it is started, before the next row.
        LevelCase{
            "Debug",
            VelaLogLevelDebug,
            {"",
             "Boot mode 0",
             "Starting 2 services",
             "Starting service AlphaSrv",
             "alpha up",
             "Starting service BetaSrv",
             "beta up",
             "Running 1 startup hooks",
             "hook ran",
             "Startup complete"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, ServiceThreadsFollowTheirRows) {
    startup_probe = StartupProbe{};
    KestrelRun run = run_kestrel(VelaLogLevelInfo);
    ASSERT_TRUE(run.result.body_returned) << run.result.log;
    EXPECT_EQ(startup_probe.alpha.name, "AlphaSrv");
    EXPECT_EQ(startup_probe.alpha.appid, "alpha");
    EXPECT_EQ(startup_probe.alpha.priority, VelaThreadPriorityNormal);
    EXPECT_EQ(startup_probe.beta.name, "BetaSrv");
    EXPECT_EQ(startup_probe.beta.appid, "beta");
    EXPECT_EQ(startup_probe.beta.priority, VelaThreadPriorityNormal);
}

TEST(Startup, HookThreadRunsAtNormalPriorityAndFreesItself) {
    startup_probe = StartupProbe{};
    KestrelRun run = run_kestrel(VelaLogLevelInfo);
    ASSERT_TRUE(run.result.body_returned) << run.result.log;
    const SeenThread& hook = startup_probe.hook;
    ASSERT_TRUE(hook.ran);
    EXPECT_EQ(hook.name, "Hook thread");
    EXPECT_EQ(hook.appid, "driver"); // the starter's id, as for "Init"
    EXPECT_EQ(hook.priority, VelaThreadPriorityNormal);
    // Its object and stack were on the heap while it ran...
    EXPECT_LT(hook.free_heap + 1024, startup_probe.beta.free_heap);
    // ...and nobody joined it: by "Startup complete" everything is back, to the byte, as it was
    // once the last service had started.
    EXPECT_EQ(run.free_heap_after, startup_probe.beta.free_heap);
}

// The persistent record asks for the update boot mode with the Debug flag set: the early
// bring-up raises the log level, and start-up shows both.
TEST(Startup, PersistentDebugFlagAndBootModeReachTheStartUpLines) {
    vela_test::Options o;
    o.before_scheduler = [] {
        // The record as a previous boot left it (the backup SRAM's bytes, not the bus: its
        // clock is still off here).
        const uint32_t record[4] = {
            0xB00B0005, 2, 1u << VelaHalNvmFlagDebug, VelaHalNvmBootModeUpdate};
        std::memcpy(sim::bkpsram_model()->data(), record, sizeof(record));
        vela_hal_init_early();
    };
    VelaLogLevel level = VelaLogLevelNone;
    auto r = vela_test::boot_with_body(
        [&] {
            level = vela_log_get_level();
            vela_thread_set_current_priority(VelaThreadPriorityInit);
            kestrel_init();
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(level, VelaLogLevelDebug);
    auto m = vela_test::messages(r.log);
    size_t mode = vela_test::find_message(m, "Boot mode 1");
    size_t alpha = vela_test::find_message(m, "Starting service AlphaSrv", mode);
    size_t beta = vela_test::find_message(m, "Starting service BetaSrv", alpha);
    size_t done = vela_test::find_message(m, "Startup complete", beta);
    EXPECT_NE(mode, std::string::npos) << r.log;
    EXPECT_NE(alpha, std::string::npos) << r.log;
    EXPECT_NE(beta, std::string::npos) << r.log;
    EXPECT_NE(done, std::string::npos) << r.log;
}

struct MisuseCase {
    const char* name;
    bool before_scheduler; // else from the test thread
    bool masked;
    void (*call)();
    const char* where; // text of the source line whose check fired
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class StartMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(StartMisuse, CrashesWithTheGenericCheck) {
    const MisuseCase& c = GetParam();
    vela_test::Options o;
    auto misuse = [&] {
        if (c.masked)
            __disable_irq();
        c.call();
    };
    if (c.before_scheduler)
        o.before_scheduler = misuse;
    auto r =
        vela_test::boot_with_body(c.before_scheduler ? std::function<void()>([] {}) : misuse, o);
    EXPECT_TRUE(vela_test::crashed_with(
        r, "vela_check failed", c.before_scheduler ? "main" : "Test", c.where))
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StartMisuse,
    ::testing::Values(
        MisuseCase{
            "InitAfterStart",
            false,
            false,
            vela_init,
            "vela_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)"},
        MisuseCase{
            "RunAfterStart",
            false,
            false,
            vela_run,
            "vela_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)"},
        MisuseCase{
            "RunMasked",
            true,
            true,
            vela_run,
            "vela_check(__get_IPSR() == 0 && __get_PRIMASK() == 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
