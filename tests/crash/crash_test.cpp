// The crash path seen from outside: the report text byte for byte, reboot with fault data, halt
// with a debugger or the persistent Debug flag, crashes in interrupt handlers, the processor fault
// handlers' decoded texts, and the C library and kernel hooks that end in a crash.
#include <vela_test.h>

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>

#include <vela_hal_interrupt.h>
#include <vela_hal_mpu.h>
#include <vela_reg.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include <sim/core.h>
#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

// Firmware definitions of the C library's hooks, as renamed for the host build.
extern "C" {
extern const char __ehdr_start[]; // the executable's first byte (linker)
void vela_fw_abort(void);
void vela_fw___assert_fail(
    const char* assertion, const char* file, unsigned int line, const char* function);
}

namespace {

using vela_test::boot_with_body;

constexpr uint32_t kBkpsram = 0x40036400; // the persistent record
constexpr uint32_t kFaultData = kBkpsram + 16;

// The part of the report that follows the message: 13 register lines, the optional watermark,
// the heap figures, then the reboot or halt lines.
std::string report_tail_pattern(bool watermark, bool reboot) {
    std::string p;
    for (int i = 0; i < 12; i++) {
        p += "\r\n\tr" + std::to_string(i) + " : 0"; // the host has no r0-r11 to show
    }
    p += "\r\n\tlr : ([0-9a-f]+)";
    if (watermark) {
        p += "\r\n\tstack watermark: ([0-9]+)";
    }
    p += "\r\n\t     heap total: ([0-9]+)\r\n\t      heap free: ([0-9]+)\r\n\t heap watermark: "
         "([0-9]+)\r\n\n";
    p += reboot ? "\r\nRebooting system\\.\r\n\x1b\\[0m\r\n"
                : "\r\nSystem halted\\. Connect debugger for more info\r\n\x1b\\[0m\r\n";
    return p;
}

// The backup SRAM as the early start leaves it: its bus clock on (RCC AHB1ENR bit 28) and the
// backup domain writable (PWR clock, AHB3ENR bit 2; PWR DBPR.DBP bit 0). These bodies skip the
// early start, and the part gives no data with the clock off.
void open_backup_sram() {
    sim::bus_write(0x46020C00 + 0x88, sim::bus_read(0x46020C00 + 0x88, 4) | (1u << 28), 4);
    sim::bus_write(0x46020C00 + 0x94, sim::bus_read(0x46020C00 + 0x94, 4) | (1u << 2), 4);
    sim::bus_write(0x46020800 + 0x28, 1u, 4);
}

// Captures the persistent fault data as the boot ends (the crash writes it just before reset).
uint32_t g_fault_data_at_end = 0;
void watch_fault_data() {
    open_backup_sram();
    sim::on_boot_end([] { g_fault_data_at_end = sim::bus_read(kFaultData, 4); });
}

// A thread of the given name that runs `fn`.
void run_on_thread(const char* name, int32_t (*fn)(void*)) {
    VelaThread* t = vela_thread_alloc_ex(name, 8192, fn, nullptr);
    vela_thread_start(t);
    vela_thread_join(t);
}

unsigned long g_kernel_watermark = 0;
volatile int g_three = 3;
int32_t gui_thread(void*) {
    g_kernel_watermark = uxTaskGetStackHighWaterMark(nullptr) * 4;
    vela_check(1 + 1 == g_three);
    return 0;
}

TEST(Crash, FailedCheckOnGuiThreadPrintsReportAndReboots) {
    auto r = boot_with_body([] {
        watch_fault_data();
        sim::bus_write(kFaultData, 0xAAAAAAAA, 4);
        run_on_thread("Gui", gui_thread);
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    std::smatch m;
    std::regex report(
        "\r\n\x1b\\[0;31m\\[CRASH\\]\\[Gui\\] vela_check failed" + report_tail_pattern(true, true));
    ASSERT_TRUE(std::regex_search(r.log, m, report)) << r.log;
    // The report is the end of the log: nothing runs after it.
    EXPECT_EQ(m.position(0) + m.length(0), static_cast<long>(r.log.size()));
    uint32_t lr = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    unsigned long watermark = std::stoul(m[2]);
    unsigned long total = std::stoul(m[3]);
    unsigned long free_bytes = std::stoul(m[4]);
    unsigned long min_free = std::stoul(m[5]);
    // lr is the crash call's return address, as an offset in the executable: inside the thread
    // function that failed the check.
    uintptr_t return_address = reinterpret_cast<uintptr_t>(__ehdr_start) + lr;
    uintptr_t function = reinterpret_cast<uintptr_t>(&gui_thread);
    EXPECT_GT(return_address, function);
    EXPECT_LT(return_address, function + 512);
    // The kernel's figure for the crashing thread (on the host, of the stack it really runs on),
    // which only shrinks between the moment the thread read it and the report (an interrupt
    // taken between two blocks of the thread's code runs nested on that stack, too).
    EXPECT_GT(watermark, 0u);
    EXPECT_LE(watermark, g_kernel_watermark);
    EXPECT_GT(watermark, g_kernel_watermark - 16384);
    EXPECT_EQ(total, 2066904u); // the device's heap
    EXPECT_LT(free_bytes, total);
    EXPECT_LE(min_free, free_bytes);
    // The text is not in internal flash, so the fault data points at the fallback text.
    EXPECT_EQ(
        g_fault_data_at_end,
        static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(__vela_crash_no_message_text) -
            reinterpret_cast<uintptr_t>(__ehdr_start)));
    EXPECT_STREQ(__vela_crash_no_message_text, "Check serial logs");
}

TEST(Crash, DebuggerHaltsEvenWithDebugFlagClear) {
    vela_test::Options options;
    options.boot.debugger = true;
    auto r = boot_with_body(
        [] {
            watch_fault_data();
            sim::bus_write(kFaultData, 0x12345678, 4);
            vela_assert(false);
        },
        options);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Halt) << r.boot.message;
    EXPECT_EQ(r.boot.message, "breakpoint 0x00"); // the halt loop's breakpoint stopped it
    std::regex report(
        "\\[CRASH\\]\\[Test\\] vela_assert failed" + report_tail_pattern(true, false));
    EXPECT_TRUE(std::regex_search(r.log, report)) << r.log;
    EXPECT_EQ(g_fault_data_at_end, 0x12345678u); // halting stores no fault data
}

TEST(Crash, DebugFlagHaltsWithoutDebugger) {
    auto r = boot_with_body([] {
        // A valid version-2 record with the Debug flag (bit 0) set.
        open_backup_sram();
        sim::bus_write(kBkpsram + 0, 0xB00B0005, 4);
        sim::bus_write(kBkpsram + 4, 2, 4);
        sim::bus_write(kBkpsram + 8, 1, 4);
        vela_crash("own text");
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Halt) << r.boot.message;
    EXPECT_NE(r.boot.message.find("WFI"), std::string::npos) << r.boot.message; // no breakpoint
    std::regex report("\\[CRASH\\]\\[Test\\] own text" + report_tail_pattern(true, false));
    EXPECT_TRUE(std::regex_search(r.log, report)) << r.log;
}

TEST(Crash, CheckInSdmmcInterruptNamesTheIsrAndHasNoWatermark) {
    auto r = boot_with_body([] {
        vela_hal_interrupt_set_isr(
            VelaHalInterruptIdSdMmc1, [](void*) { vela_check(false); }, nullptr);
        sim::irq_pend(78);
        __ISB(); // a preemption point: the line is taken here
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    std::regex report(
        "\r\n\x1b\\[0;31m\\[CRASH\\]\\[ISR SDMMC1\\] vela_check failed" +
        report_tail_pattern(false, true));
    EXPECT_TRUE(std::regex_search(r.log, report)) << r.log;
    EXPECT_EQ(r.log.find("stack watermark"), std::string::npos);
}

// Plain-pointer accesses to low and reserved addresses, with and without the MPU settings of the
// start-up (the lowest megabyte read-only for privileged code, nothing for unprivileged code,
// PRIVDEFENA). The part has nothing below its flash, so an access the MPU lets through is a
// precise bus fault; one it refuses is a memory-management fault.
struct LowAccessCase {
    const char* name;
    bool startup_mpu;
    bool unprivileged;
    bool write;
    uintptr_t address;
    const char* text; // the fault handler's text and the start of the crash report
    // Through the register access layer rather than a plain pointer (address 0: a plain null
    // dereference is undefined behaviour, which the sanitizer build stops before it happens).
    bool via_bus = false;
};

void PrintTo(const LowAccessCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr char kBusAt10[] = "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x10\r\n"
                            "\x1b[0m\r\n\r\n\x1b[0;31m[CRASH][ISR BusFault] BusFault";
constexpr char kMemAt10[] =
    "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x10\r\n"
    " -- NULL pointer dereference\x1b[0m\r\n\r\n\x1b[0;31m[CRASH][ISR MemMgmt] MemManage";

const LowAccessCase kLowAccessCases[] = {
    // The MPU allows a privileged read of a read-only region: the bus faults.
    {"ReadAt0x10StartupMpu", true, false, false, 0x10, kBusAt10},
    {"ReadAt0ThroughTheBusStartupMpu",
     true,
     false,
     false,
     0x0,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n"
     " -- NULL pointer dereference\x1b[0m\r\n\r\n\x1b[0;31m[CRASH][ISR BusFault] BusFault",
     true},
    {"WriteAt0x10ThroughTheBusStartupMpu", true, false, true, 0x10, kMemAt10, true},
    {"WriteAt0x10StartupMpu", true, false, true, 0x10, kMemAt10},
    {"UnprivilegedReadAt0x10StartupMpu", true, true, false, 0x10, kMemAt10},
    {"ReadAt0x10MpuOff", false, false, false, 0x10, kBusAt10},
    {"WriteAt0x10MpuOff", false, false, true, 0x10, kBusAt10},
    {"ReadOfReservedSpaceAboveTheFlash",
     true,
     false,
     false,
     0x0A000000,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0xa000000\r\n"
     "\x1b[0m\r\n\r\n\x1b[0;31m[CRASH][ISR BusFault] BusFault"},
};

class LowAccess : public ::testing::TestWithParam<LowAccessCase> {};

TEST_P(LowAccess, FaultsAsTheArchitectureSays) {
    static LowAccessCase c;
    c = GetParam();
    auto r = boot_with_body([] {
        vela_hal_interrupt_init(); // enables the configurable faults
        if (c.startup_mpu)
            vela_hal_mpu_init_early();
        if (c.unprivileged)
            __set_CONTROL(__get_CONTROL() | 1u); // nPRIV
        volatile uintptr_t address = c.address;
        volatile uint32_t* p = reinterpret_cast<volatile uint32_t*>(address);
        if (c.via_bus && c.write) {
            vela_mem_write32(static_cast<uint32_t>(c.address), 0x5A5A5A5Au);
        } else if (c.via_bus) {
            (void)vela_mem_read32(static_cast<uint32_t>(c.address));
        } else if (c.write) {
            *p = 0x5A5A5A5Au;
        } else {
            uint32_t v = *p;
            (void)v;
        }
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("stack watermark"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Crash,
    LowAccess,
    ::testing::ValuesIn(kLowAccessCases),
    [](const ::testing::TestParamInfo<LowAccessCase>& info) {
        return std::string(info.param.name);
    });

// A crash inside the report (here: a log sink that fails) does not start a second report; the
// device still reboots.
bool g_sink_failed = false;
void failing_sink(const uint8_t* data, size_t size, void*) {
    if (!g_sink_failed && std::string(reinterpret_cast<const char*>(data), size).find("[CRASH]") !=
                              std::string::npos) {
        g_sink_failed = true;
        vela_crash("sink failed");
    }
}

TEST(Crash, CrashInsideTheReportStillReboots) {
    auto r = boot_with_body([] {
        vela_log_add_handler(VelaLogHandler{failing_sink, nullptr});
        vela_check(false);
    });
    EXPECT_TRUE(g_sink_failed);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    // The failing sink (added last, so called first) stopped the first report before the test
    // sink saw it; the nested crash printed no report, only the reboot lines.
    const std::string reboot = "\r\nRebooting system.\r\n\x1b[0m\r\n";
    ASSERT_GE(r.log.size(), reboot.size()) << r.log;
    EXPECT_EQ(r.log.substr(r.log.size() - reboot.size()), reboot) << r.log;
    EXPECT_EQ(r.log.find("\tr0 : "), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("sink failed"), std::string::npos);
}

// Faults raised on the simulated CPU as the processor would: each handler's decoded text.
struct FaultCase {
    const char* name;
    int irqn;
    uint32_t cfsr;
    uint32_t address;
    const char* text;   // what the handler writes before the crash report
    const char* origin; // the exception's name in the report
    const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultHandlers : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultHandlers, DecodeStatusThenCrash) {
    static FaultCase c;
    c = GetParam();
    auto r = boot_with_body([] {
        vela_hal_interrupt_init();
        sim::cpu_fault(c.irqn, c.cfsr, c.address);
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    std::string want = std::string(c.text) + "\r\n\x1b[0;31m[CRASH][ISR " + c.origin + "] " +
                       c.message + "\r\n\tr0 : 0";
    EXPECT_NE(r.log.find(want), std::string::npos) << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Crash,
    FaultHandlers,
    ::testing::Values(
        FaultCase{
            "MemStackingAboveFirstMegabyte",
            -12,
            (1u << 5) | (1u << 4) | (1u << 7),
            0x20001000,
            "\r\n\x1b[0;31mMem fault:\r\n - lazy stacking for exception entry\r\n"
            " - stacking for exception entry\r\n -- at 0x20001000\r\n"
            " -- MPU fault, possibly stack overflow\x1b[0m\r\n",
            "MemMgmt",
            "MemManage"},
        FaultCase{
            "MemInstructionWithoutAddress",
            -12,
            (1u << 3) | (1u << 0),
            0,
            "\r\n\x1b[0;31mMem fault:\r\n - unstacking for exception return\r\n"
            " - instruction access violation\r\n\x1b[0m\r\n",
            "MemMgmt",
            "MemManage"},
        FaultCase{
            "BusPreciseAtZero",
            -11,
            (1u << 9) | (1u << 15),
            0,
            "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n"
            " -- NULL pointer dereference\x1b[0m\r\n",
            "BusFault",
            "BusFault"},
        FaultCase{
            "BusAllBitsAddressNotZero",
            -11,
            0x3F00u | (1u << 15),
            0x40000000,
            "\r\n\x1b[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n"
            " - stacking for exception entry\r\n - unstacking for exception return\r\n"
            " - imprecise data access\r\n - precise data access\r\n - instruction\r\n"
            " -- at 0x40000000\r\n\x1b[0m\r\n",
            "BusFault",
            "BusFault"},
        FaultCase{
            "UsageAllBits",
            -10,
            0x031F0000u,
            0,
            "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n"
            " - stack overflow\r\n - no coprocessor\r\n - invalid PC\r\n"
            " - invalid state\r\n - undefined instruction\r\n\x1b[0m",
            "UsageFault",
            "UsageFault"},
        FaultCase{"HardFault", -13, 0, 0, "", "HardFault", "HardFault"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Every way into the crash that is not vela_check, with the message it reports.
struct HookCase {
    const char* name;
    void (*trigger)();
    const char* message;
};

void PrintTo(const HookCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashMessages : public ::testing::TestWithParam<HookCase> {};

TEST_P(CrashMessages, ReportTheirText) {
    static HookCase c;
    c = GetParam();
    auto r = boot_with_body([] { c.trigger(); });
    EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Crash,
    CrashMessages,
    ::testing::Values(
        HookCase{"NullMessage", [] { vela_crash(nullptr); }, "Fatal Error"},
        HookCase{"Assert", [] { vela_assert(0); }, "vela_assert failed"},
        HookCase{"Abort", [] { vela_fw_abort(); }, "AbortHandler"},
        HookCase{
            "LibraryAssert",
            [] { vela_fw___assert_fail("list != ((void *)0)", "list.c", 12, "f"); },
            "list != ((void *)0)"},
        HookCase{
            "KernelAssert", [] { xEventGroupClearBitsFromISR(nullptr, 1); }, "FreeRTOS Assert"}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

} // namespace
