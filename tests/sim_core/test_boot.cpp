// End conditions of a boot, determinism, speed, settings, state files and the log.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace simtest;

namespace {

// A small workload with interrupts, events and a clock change: what it logs depends on the
// exact order and timing of everything the core does.
void workload() {
    // Handlers are plain function pointers, so these lambdas can't capture and the tick count has
    // to be static.
    static int n;
    n = 0;
    // exc(-1) is slot 15, the SysTick exception; exc(44) below is slot 60.
    vectors[exc(-1)] = [] {
        if (++n % 100 == 0) {
            char line[96];
            int len = std::snprintf(
                line,
                sizeof line,
                "tick %d at %llu ns, cyccnt %u\n",
                n,
                static_cast<unsigned long long>(sim::now()),
                rd(kDwtCyccnt));
            sim::log_output(line, static_cast<size_t>(len));
        }
    };
    vectors[exc(44)] = [] { sim::log_output("line 44\n", 8); };
    // TRCENA has to be set first: the DWT cycle counter works only while it is on.
    wr(kDemcr, 1u << 24);
    wr(kDwtCtrl, 1);
    nvic_enable(44);
    // The counter runs from 3999 down to 0, so a tick comes every 4000 core cycles, which is 250
    // us once the clock is 16 MHz.
    wr(kStLoad, 3999);
    wr(kStCtrl, 7);
    // The line is due first at 37000011 ns and last at 259000011 ns, so it falls on both sides of
    // the clock change at 150 ms.
    for (int i = 1; i <= 7; ++i)
        sim::at(static_cast<sim::Time>(i) * 37 * sim::kMs + 11, [] { sim::irq_pend(44); });
    sim::at(150 * sim::kMs, [] { sim::set_cpu_hz(16000000); });
    while (n < 1000)
        sim_cpu_idle();
}

// Boots in a forked child, since a process can boot only once. End reason, end time and log come
// back through a pipe as one string, so a difference in any of them shows when two runs are
// compared.
std::string run_in_child(void (*body)()) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto r = boot(body);
        std::string out = std::string(sim::end_reason_name(r.reason)) + " " +
                          std::to_string(r.end_time) + "\n" + r.log;
        (void)!write(fds[1], out.data(), out.size());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which must
        // not run or be flushed twice.
        _exit(0);
    }
    // The parent has to drop its own write end, or read would never see end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t k;
    // The pipe is drained before waitpid: a child whose output overfills the pipe blocks in write
    // and could not exit.
    while ((k = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

} // namespace

TEST(SimBoot, TwoRunsOfTheSameBootAreIdentical) {
    std::string a = run_in_child(workload);
    std::string b = run_in_child(workload);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("tick 1000 at"), std::string::npos) << a;
    EXPECT_NE(a.find("line 44"), std::string::npos);
    // rfind from position 0 can match only a prefix, so this checks the end reason at the front of
    // the string.
    EXPECT_EQ(a.rfind("idle ", 0), 0u) << a.substr(0, 40);
}

TEST(SimBoot, TenSecondsOfDeviceTimeTakeWellUnderASecond) {
    static int ticks;
    ticks = 0;
    vectors[exc(-1)] = [] { ++ticks; };
    auto wall0 = std::chrono::steady_clock::now();
    auto r = boot([] {
        sim::set_cpu_hz(160000000);
        wr(kStLoad, 160000 - 1); // 1 kHz tick
        wr(kStVal, 0);
        wr(kStCtrl, 7);
        while (sim::now() < 10 * sim::kSec)
            sim_cpu_idle();
    });
    auto wall = std::chrono::steady_clock::now() - wall0;
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    // 160000 cycles at 160 MHz are 1 ms, so 10 s give exactly 10000 ticks; a lost or doubled one
    // shows here.
    EXPECT_EQ(ticks, 10000);
    EXPECT_GE(r.end_time, 10 * sim::kSec);
    EXPECT_LT(std::chrono::duration<double>(wall).count(), 0.5);
}

struct HaltCase {
    const char* name;
    void (*body)();
    const char* message_part;
};
// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const HaltCase& c, std::ostream* os) {
    *os << c.name;
}
class SimHalt : public ::testing::TestWithParam<HaltCase> {};

TEST_P(SimHalt, EndsWithHalt) {
    HaltCase c = GetParam();
    auto r = boot(c.body);
    EXPECT_EQ(r.reason, sim::EndReason::Halt) << c.name << ": " << r.message;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.name << ": " << r.message;
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SimHalt,
    ::testing::Values(
        HaltCase{"breakpoint", [] { __BKPT(0); }, "breakpoint 0x00"},
        HaltCase{
            "wfi_masked_nothing_left",
            [] {
                // With interrupts masked and no event scheduled, nothing can wake WFI and the boot
                // ends as Halt. The same sleep with interrupts enabled ends as Idle.
                __disable_irq();
                for (;;)
                    __WFI();
            },
            "nothing left"},
        HaltCase{
            "wfi_masked_with_a_pending_line",
            [] {
                vectors[exc(2)] = [] {};
                nvic_enable(2);
                __disable_irq();
                // Pended only after masking, otherwise the handler would run and clear the pending
                // state. The line stays pending, so WFI keeps returning at once and the loop makes
                // no progress.
                nvic_pend(2);
                for (;;)
                    __WFI();
            },
            "WFI loop"}),
    [](const auto& info) { return std::string(info.param.name); });

// The event at 5 ms still runs after the breakpoint and the one at 500 ms does not. The end time
// stays below 1 ms, so it doesn't include the extra run.
TEST(SimBoot, HardwareRunsOnBrieflyAfterAHalt) {
    auto r = boot([] {
        sim::after(5 * sim::kMs, [] { sim::log_output("late byte", 9); });
        sim::after(500 * sim::kMs, [] { sim::log_output("too late", 8); });
        __BKPT(1);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Halt);
    EXPECT_EQ(r.log, "late byte");
    EXPECT_LT(r.end_time, sim::kMs);
}

TEST(SimBoot, WfiWithInterruptsEnabledSleepsUntilAnInterrupt) {
    static int got;
    got = 0;
    vectors[exc(8)] = [] { ++got; };
    auto r = boot([] {
        nvic_enable(8);
        sim::at(42 * sim::kMs, [] { sim::irq_pend(8); });
        __WFI();
        EXPECT_EQ(got, 1);
        EXPECT_GE(sim::now(), 42 * sim::kMs);
        // masked: WFI still wakes on the pending line, which is taken once unmasked
        __disable_irq();
        sim::at(50 * sim::kMs, [] { sim::irq_pend(8); });
        __WFI();
        // Masking holds back the handler but not the wake-up: the count stays 1 until
        // __enable_irq, and is 2 right after it.
        EXPECT_EQ(got, 1);
        EXPECT_TRUE(sim::irq_pending(8));
        __enable_irq();
        EXPECT_EQ(got, 2);
        // The boot ends as Idle inside this call, so control must not reach the next line.
        __WFI(); // nothing left at all
        ADD_FAILURE() << "WFI returned with nothing to wake it";
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimBoot, UnknownSettingIsASetUpError) {
    sim::BootOptions o;
    o.settings["no.such.model"] = "1";
    bool ran = false;
    auto r = boot([&] { ran = true; }, o);
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_NE(r.message.find("no.such.model"), std::string::npos) << r.message;
    // The bad setting is refused before the entry function gets to run the body.
    EXPECT_FALSE(ran);
}

// A test that calls boot directly therefore needs a process in which no other boot has run.
TEST(SimBoot, OnlyOneBootPerProcess) {
    auto first = boot([] {});
    EXPECT_EQ(first.reason, sim::EndReason::Idle);
    auto second = boot([] {});
    EXPECT_EQ(second.reason, sim::EndReason::Error);
}

TEST(SimBoot, StateFilesPersistInTheStateFolderAndLogGoesToTheLogFile) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/sim_core_state_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // mkdtemp makes only the top folder; the two levels below it are left for the boot to create.
    std::string dir = std::string(tmpl) + "/nested/state";
    sim::BootOptions o;
    o.state_dir = dir;
    o.log_file = std::string(tmpl) + "/device.log";
    auto r = boot(
        [] {
            EXPECT_TRUE(sim::has_state_dir());
            uint8_t* p = sim::state_file("bkpsram.bin", 2048, 0x00);
            EXPECT_EQ(p[0], 0x00);
            p[0] = 0x5A;
            p[2047] = 0xC3;
            EXPECT_EQ(sim::state_file("bkpsram.bin", 2048, 0x00), p); // same mapping
            uint8_t* f = sim::state_file("flash.bin", 64, 0xFF);
            EXPECT_EQ(f[63], 0xFF);
            sim::log_output("hello\r\n", 7);
        },
        o);
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
    std::ifstream in(dir + "/bkpsram.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x5A);
    EXPECT_EQ(static_cast<uint8_t>(bytes[2047]), 0xC3);
    std::ifstream log(o.log_file);
    std::stringstream ss;
    ss << log.rdbuf();
    EXPECT_EQ(ss.str(), "hello\r\n");
}

TEST(SimBoot, StateWithoutAFolderIsFreshFilledMemory) {
    auto r = boot([] {
        EXPECT_FALSE(sim::has_state_dir());
        uint8_t* p = sim::state_file("otp.bin", 512, 0xFF);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(p[i], 0xFF) << i;
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(SimBoot, EndHooksRunOnceWhateverTheReason) {
    static int hooks;
    hooks = 0;
    auto r = boot([] {
        // The hook is registered before the reset request because that write ends the boot.
        sim::on_boot_end([] { ++hooks; });
        // AIRCR ignores writes without the key 0x05FA in the upper half; bit 2 requests the system
        // reset.
        wr(kAircr, 0x05FA0004u);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Reset);
    EXPECT_EQ(hooks, 1);
}

TEST(SimBoot, HeapBufferHasTheDeviceSizeAndAlignment) {
    EXPECT_EQ(vela_mem_heap_size(), 2066904u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vela_mem_heap_start()) % 8, 0u);
}

TEST(SimBoot, WfeReturnsAtOnceAfterSevAndOtherwiseSleepsUntilAnInterrupt) {
    static int got;
    got = 0;
    vectors[exc(9)] = [] { ++got; };
    auto r = boot([] {
        nvic_enable(9);
        // SEV sets the event flag. The first WFE clears it and returns with no simulated time
        // passed; the second finds it clear and sleeps until the interrupt at 7 ms.
        __SEV();
        sim::Time t0 = sim::now();
        __WFE(); // consumes the event
        EXPECT_EQ(sim::now(), t0);
        sim::at(7 * sim::kMs, [] { sim::irq_pend(9); });
        __WFE();
        EXPECT_EQ(got, 1);
        EXPECT_GE(sim::now(), 7 * sim::kMs);
    });
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}
